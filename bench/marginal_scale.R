# The marginal sampler at scale, as two tables for bench/results.md:
# (a) effective draws per second of the marginal sampler, the Dirichlet
# sampler and bayesm::rnmixGibbs, from the records of bench/marginal_speed.R;
# (b) wall time and peak memory of a default fit_mixture(y, k = 3), marginal
# and Dirichlet, beside mclust's EM of the same model, each in a fresh
# Rscript (bench/memory.R).
#
#   Rscript bench/marginal_scale.R SPEED.tsv OUT.md [--quick]
#
# --quick measures the fits at n = 10^5 instead of 10^6.  The environment
# variable VANTOREL_SCALE_FITS (e.g. "marginal,mclust") runs only some fits.
args <- commandArgs(trailingOnly = TRUE)
speed_file <- args[[1L]]
out_file <- args[[2L]]
quick <- "--quick" %in% args

n_label <- function(n) {
  vapply(n, function(v) {
    e <- log10(v)
    if (abs(e - round(e)) < 1e-9) sprintf("10^%d", as.integer(round(e))) else format(v)
  }, "")
}
sig <- function(x, digits = 3) {
  vapply(x, function(v) {
    if (is.na(v)) return("–")
    s <- formatC(signif(v, digits), digits = digits, format = "fg", flag = "#")
    sub("\\.$", "", s)
  }, "")
}
md_table <- function(df) {
  c(paste0("| ", paste(names(df), collapse = " | "), " |"),
    paste0("|", paste(rep("---", ncol(df)), collapse = "|"), "|"),
    apply(df, 1, function(r) paste0("| ", paste(r, collapse = " | "), " |")))
}

speed <- utils::read.delim(speed_file, stringsAsFactors = FALSE)
speed <- speed[order(speed$n, speed$k, speed$layout,
                     match(speed$sampler, c("marginal", "dirichlet", "bayesm"))), ]
# Each row's rate against bayesm's on the same data.
peer <- speed[speed$sampler == "bayesm", ]
key <- function(d) paste(d$n, d$k, d$layout)
speed$vs_bayesm <- speed$ess_per_sec / peer$ess_per_sec[match(key(speed), key(peer))]
speed_table <- data.frame(
  n = n_label(speed$n), K = speed$k, groups = speed$layout,
  sampler = speed$sampler, `smallest bulk ESS` = sig(speed$ess),
  `R-hat` = sig(speed$rhat), `CPU s` = sig(speed$secs),
  `ESS / s` = sig(speed$ess_per_sec),
  `× bayesm` = ifelse(speed$sampler == "bayesm", "1", sig(speed$vs_bayesm, 2)),
  check.names = FALSE)

rscript <- file.path(R.home("bin"), "Rscript")
memory_script <- file.path(dirname(sub("^--file=", "",
  grep("^--file=", commandArgs(), value = TRUE))), "memory.R")
big_n <- if (quick) 1e5 else 1e6
rows <- list()
whats <- c("fit", "fit_dirichlet", "mclust")
if (nzchar(Sys.getenv("VANTOREL_SCALE_FITS"))) {
  whats <- strsplit(Sys.getenv("VANTOREL_SCALE_FITS"), ",")[[1L]]
}
for (what in whats) {
  out <- system2(rscript, c(memory_script, what, sprintf("%d", as.integer(big_n)), "3"),
                 stdout = TRUE)
  fields <- function(kind) {
    line <- grep(paste0("^", kind, "\t"), out, value = TRUE)
    if (length(line) != 1L) stop("memory.R gave no ", kind, " record for ", what,
                                 call. = FALSE)
    strsplit(line, "\t", fixed = TRUE)[[1L]]
  }
  memory <- fields("memory")
  wall <- fields("wall")
  message(paste(memory, collapse = " "), "; ", wall[[5L]], " s")
  rows[[length(rows) + 1L]] <- data.frame(
    fit = switch(what,
      marginal = "`fit_mixture(y, k = 3, method = \"marginal\")`",
      fit = "`fit_mixture(y, k = 3)` (the default: marginal at this n)",
      fit_dirichlet = "`fit_mixture(y, k = 3, method = \"dirichlet\")`",
      mclust = "`mclust::Mclust(y, G = 3, modelNames = \"V\")`"),
    n = n_label(big_n), `wall s` = sig(as.numeric(wall[[5L]])),
    `peak above the process before the call (MB)` = sig(as.numeric(memory[[7L]])),
    `object returned (MB)` = sig(as.numeric(memory[[8L]])),
    check.names = FALSE)
}
fits_table <- do.call(rbind, rows)

lines <- c(
  "## The marginal sampler: effective draws per second",
  "",
  paste("Smallest bulk ESS over every weight, mean and sd (components aligned",
        "by their means) of 4 chains, over the CPU seconds of the 4 chains",
        "(mode search, warm-up or burn-in included), on groups of sd 0.7 with",
        "centres 6 apart (separated) or 2 apart (overlapping)",
        "(bench/marginal_speed.R, grid `scale`)."),
  "",
  md_table(speed_table),
  "",
  "## Default fits at scale against mclust's EM",
  "",
  paste("One call in a fresh Rscript each (bench/memory.R): wall seconds and the",
        "peak resident memory above the process before the call, K = 3",
        "separated groups, on the cores available (at most 2 here)."),
  "",
  md_table(fits_table))
writeLines(lines, out_file)
cat(lines, sep = "\n")
