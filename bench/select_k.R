# Wall time of select_k(k = 1:6) on 10^4 observations, with its fits run one
# after another (plan(sequential)) and on two workers (plan(multisession,
# workers = 2)); each fit's 4 chains run on one thread.
#
#   Rscript bench/select_k.R OUT.md [--quick]
# Writes a markdown table to OUT.md and prints it.
args <- commandArgs(TRUE)
out <- args[1]
quick <- "--quick" %in% args
suppressPackageStartupMessages(library(Vantorel))

set.seed(1)
n <- if (quick) 2000L else 10000L
y <- c(rnorm(n * 0.5, 0), rnorm(n * 0.3, 4), rnorm(n * 0.2, 9, 1.5))
elapsed <- function(expr) {
  t <- proc.time()
  force(expr)
  (proc.time() - t)[["elapsed"]]
}
run <- function() {
  set.seed(2)
  select_k(y, k = 1:6, cores = 1)
}
plans <- list(
  sequential = function() future::plan(future::sequential),
  `multisession, 2 workers` = function() future::plan(future::multisession, workers = 2)
)
rows <- list()
chosen <- integer()
for (name in names(plans)) {
  plans[[name]]()
  invisible(run())  # starts the workers and loads the package on them
  t <- elapsed(sel <- run())
  chosen[name] <- sel$chosen
  rows[[name]] <- data.frame(plan = name, seconds = sprintf("%.1f", t))
}
future::plan(future::sequential)
tab <- do.call(rbind, rows)
lines <- c(
  "## select_k(k = 1:6)",
  "",
  sprintf(paste("Wall time of `select_k(y, k = 1:6, cores = 1)` on n = %d",
                "(three groups), default fits of 4 chains; chosen k: %s."),
          n, paste(unique(chosen), collapse = ", ")),
  "",
  "| plan | seconds |",
  "|---|---:|",
  sprintf("| %s | %s |", tab$plan, tab$seconds)
)
writeLines(lines, out)
writeLines(lines)
