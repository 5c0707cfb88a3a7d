# Calls made under valgrind by scripts/valgrind.sh: both routines, runs that
# return and calls that end in each kind of error (conversion, empty y, no
# component, the size checks), the failing ones repeated so that a leak on
# the error path shows as a multiple, then a few hundred fuzz cases.
suppressPackageStartupMessages(library(Vantorel))
mh <- Vantorel:::VT_MH_cpp
dirichlet <- Vantorel:::VT_MH_dirichlet_cpp

y <- c(seq(-5.5, -4.5, length.out = 10), seq(4.5, 5.5, length.out = 10))
mu <- c(-4, 4)

runs <- list(
  quote(mh(y, mu, 40L, 10L, 0.5, 1L)),
  quote(dirichlet(y, mu, 40L, 10L, 0.5, 1, 1L)),
  quote(mh(1:7, c(0, 1, 2), 30L, 0L, 0.5, -1L)),
  quote(dirichlet(c(1, NA, Inf, 3), c(0, 1, 2, 3, 4, 5), 30L, -3L, 0.5, 0, 2L)),
  quote(dirichlet(y, mu, 3L, 3L, 0.5, 1, 1L)),
  quote(mh(y, mu, 5L, NA_integer_, 0.5, NA_integer_))
)
failures <- list(
  quote(mh(letters, mu, 10L, 0L, 0.5, 1L)),
  quote(dirichlet(y, list(1), 10L, 0L, 0.5, 1, 1L)),
  quote(mh(y, mu, 1:2, 0L, 0.5, 1L)),
  quote(dirichlet(y, mu, 10L, 0L, 0.5, sum, 1L)),
  quote(mh(y, mu, 10L, 0L, 0.5, "1")),
  quote(mh(numeric(), mu, 10L, 0L, 0.5, 1L)),
  quote(dirichlet(numeric(), mu, 10L, 0L, 0.5, 1, 1L)),
  quote(mh(y, numeric(), 10L, 0L, 0.5, 1L)),
  quote(dirichlet(y, mu, 10L, 11L, 0.5, 1, 1L)),
  quote(dirichlet(y, mu, 5L, NA_integer_, 0.5, 1, 1L)),
  quote(mh(numeric(65536), numeric(65536), 10L, 0L, 0.5, 1L)),
  quote(dirichlet(numeric(65536), numeric(65536), 10L, 0L, 0.5, 1, 1L))
)

cat(length(runs), "returning calls,", 20 * length(failures), "failing calls\n")
for (call in runs) {
  res <- eval(call)
  stopifnot(is.list(res), length(res) %in% c(12L, 16L))
}
for (round in 1:20) {
  for (call in failures) {
    res <- tryCatch(eval(call), error = function(e) e)
    if (!inherits(res, "error")) stop("no error from ", deparse(call))
  }
}

args <- commandArgs(trailingOnly = TRUE)
fuzz_file <- args[1]
n_fuzz <- as.integer(args[2])
if (!is.na(n_fuzz) && n_fuzz > 0L) {
  source(fuzz_file)
  set.seed(1)
  cases <- fuzz_generate(n_fuzz, 314L)
  bad <- 0L
  for (case in cases) {
    problem <- fuzz_call(case)
    if (!is.null(problem)) {
      bad <- bad + 1L
      message("misbehaving call: ", problem, "\n  ", fuzz_describe(case))
    }
  }
  if (bad > 0L) stop(bad, " fuzz case(s) misbehaved")
  cat(length(cases), "fuzz cases\n")
}
cat("valgrind calls done\n")
