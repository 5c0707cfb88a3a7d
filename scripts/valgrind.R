# Calls made under valgrind by scripts/valgrind.sh, chosen so that every
# compiled source runs its paths: both routines returning and ending in each
# kind of error, the failing calls repeated so that a leak on the error path
# shows as a multiple, then a few hundred fuzz cases.
#   entry, RcppExports, result_lists: every returning and failing call;
#   sampler_setup: the empty-data, no-component and record-size refusals,
#     and a record of more than 255 kept iterations that fits;
#   samplers, sweep_steps: both chains past the standard-deviation refresh
#     of iteration 20, an MH component that empties and is refilled;
#   label_sweeps: every unrolled width (K = 1 to 12) and the general width
#     (K = 13 and 20), fewer than 64 observations, whole blocks of 64 and a
#     partial last block, kept and burn-in iterations;
#   exponential: score gaps inside the inline range, between -746 and -512
#     (handed to the library), below -746 (exactly 0) and NaN;
#   random: uniforms in batches and one by one, normal and gamma draws of
#     shape >= 1 and < 1, a Dirichlet draw that sums to 0 or NaN;
#   summaries: a group of identical values, a group of more than 100
#     members (the largest histogram), empty groups, NA data.
suppressPackageStartupMessages(library(Vantorel))
mh <- Vantorel:::VT_MH_cpp
dirichlet <- Vantorel:::VT_MH_dirichlet_cpp

y <- c(seq(-5.5, -4.5, length.out = 10), seq(4.5, 5.5, length.out = 10))
mu <- c(-4, 4)
# 150 observations (two blocks of 64 and a partial one) in three groups,
# the third so far from the others that its scores fall below -746.
wide <- c(seq(-5.5, -4.5, length.out = 70), seq(4.5, 5.5, length.out = 60),
          seq(59.5, 60.5, length.out = 20))
# Exactly two blocks of 64, with one group of identical values.
blocks <- c(seq(-1, 1, length.out = 100), rep(7, 28))

runs <- list(
  quote(mh(y, mu, 40L, 10L, 0.5, 1L)),
  quote(dirichlet(y, mu, 40L, 10L, 0.5, 1, 1L)),
  quote(mh(1:7, c(0, 1, 2), 30L, 0L, 0.5, -1L)),
  quote(dirichlet(c(1, NA, Inf, 3), c(0, 1, 2, 3, 4, 5), 30L, -3L, 0.5, 0, 2L)),
  quote(mh(c(1, NaN, 2, 3), c(0, 3), 25L, 5L, 0.5, 4L)),
  quote(dirichlet(y, mu, 3L, 3L, 0.5, 1, 1L)),
  quote(mh(y, mu, 5L, NA_integer_, 0.5, NA_integer_)),
  quote(mh(wide, c(-5, 5, 60), 45L, 15L, 0.3, 5L)),
  quote(dirichlet(wide, c(-5, 5, 60), 45L, 15L, 0.3, 1, 5L)),
  quote(mh(blocks, c(0, 7), 30L, 10L, 0.5, 6L)),
  quote(dirichlet(blocks, c(0, 7), 30L, 10L, 0.5, 1, 6L)),
  # Components far from every observation: MH empties and refills them;
  # the Dirichlet sampler draws their weights with shape alpha < 1.
  quote(mh(y, c(-5, 5, 100, 200), 30L, 5L, 0.5, 7L)),
  quote(dirichlet(y, c(-5, 5, 100, 200), 30L, 5L, 0.5, 0.3, 7L)),
  # Negative concentrations: some gamma draws NaN, then all of them (the
  # weights fall back to 1 / K).
  quote(dirichlet(y, mu, 10L, 2L, 0.5, -1, 8L)),
  quote(dirichlet(y, mu, 10L, 2L, 0.5, -100, 8L)),
  # 300 kept iterations: a parameter record past 255 slices.
  quote(dirichlet(y, mu, 300L, 0L, 0.5, 1, 9L)),
  # The general width, with a partial block and with fewer than 64.
  quote(mh(wide, seq(-6, 61, length.out = 13), 25L, 5L, 0.5, 10L)),
  quote(dirichlet(wide, seq(-6, 61, length.out = 13), 25L, 5L, 0.5, 1, 10L)),
  quote(mh(y, seq(-6, 6, length.out = 20), 25L, 5L, 0.5, 11L)),
  quote(dirichlet(y, seq(-6, 6, length.out = 20), 25L, 5L, 0.5, 1, 11L))
)
# Every unrolled width, on data of a partial block.
for (k in 1:12) {
  mu_k <- seq(-6, 61, length.out = k)
  runs <- c(runs, list(
    bquote(mh(wide[1:100], .(mu_k), 8L, 2L, 0.5, .(k))),
    bquote(dirichlet(wide[1:100], .(mu_k), 8L, 2L, 0.5, 1, .(k)))
  ))
}

failures <- list(
  quote(mh(letters, mu, 10L, 0L, 0.5, 1L)),
  quote(dirichlet(y, list(1), 10L, 0L, 0.5, 1, 1L)),
  quote(mh(y, mu, 1:2, 0L, 0.5, 1L)),
  quote(dirichlet(y, mu, 10L, 0L, 0.5, sum, 1L)),
  quote(mh(y, mu, 10L, 0L, 0.5, "1")),
  quote(mh(numeric(), mu, 10L, 0L, 0.5, 1L)),
  quote(dirichlet(numeric(), mu, 10L, 0L, 0.5, 1, 1L)),
  quote(mh(y, numeric(), 10L, 0L, 0.5, 1L)),
  quote(dirichlet(y, numeric(), 10L, 0L, 0.5, 1, 1L)),
  quote(dirichlet(y, mu, 10L, 11L, 0.5, 1, 1L)),
  quote(dirichlet(y, mu, 5L, NA_integer_, 0.5, 1, 1L)),
  quote(mh(numeric(65536), numeric(65536), 10L, 0L, 0.5, 1L)),
  quote(dirichlet(numeric(65536), numeric(65536), 10L, 0L, 0.5, 1, 1L))
)

cat(length(runs), "returning calls,", 20 * length(failures), "failing calls\n")
for (call in runs) {
  res <- eval(call)
  if (!is.list(res) || !length(res) %in% c(12L, 16L)) {
    stop("no complete result from ", deparse(call))
  }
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
