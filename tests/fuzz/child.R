# Child process of the fuzz run: Rscript child.R CASES PROGRESS FROM TO
# (see fuzz.R beside this file).
args <- commandArgs(trailingOnly = TRUE)
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)))
source(file.path(here, "fuzz.R"))
source(file.path(here, "chains.R"))
fuzz_child(args[1], args[2], as.integer(args[3]), as.integer(args[4]))
