# Timings through R: both samplers called by .Call against
# bayesm::rnmixGibbs on the same data with the same K and number of
# iterations (CPU time per iteration, whole calls), and the peak memory of
# the largest case (bench/memory.R, one fresh Rscript per sampler).
#
#   Rscript bench/peer.R OUT_FILE [--quick]
#
# Appends tab-separated records to OUT_FILE for bench/report.R.
args <- commandArgs(trailingOnly = TRUE)
out_file <- args[[1L]]
quick <- "--quick" %in% args

suppressPackageStartupMessages({
  loadNamespace("Vantorel")
  library(bayesm)
})

runs <- 5L
k <- 3L

# CPU seconds of this process (R is single-threaded here), so a call is not
# charged for time spent waiting for a core on a shared machine.
cpu_seconds <- function() {
  t <- proc.time()
  t[["user.self"]] + t[["sys.self"]]
}

# CPU time of one call of f, averaged over as many back-to-back calls as
# make up `min_seconds` (proc.time() counts in milliseconds).
time_call <- function(f, reps) {
  start <- cpu_seconds()
  for (r in seq_len(reps)) f()
  (cpu_seconds() - start) / reps
}
repetitions <- function(f, min_seconds = 0.1) {
  one <- max(time_call(f, 1L), 1e-4)
  max(1L, as.integer(ceiling(min_seconds / one)))
}

emit <- function(...) cat(sprintf(...), file = out_file, append = TRUE)

# Size of each case and the iterations every routine runs on it.
cases <- if (quick) {
  data.frame(n = c(1e3, 1e4), n_iter = c(100L, 20L))
} else {
  data.frame(n = c(1e3, 1e4, 1e5), n_iter = c(200L, 100L, 20L))
}

for (row in seq_len(nrow(cases))) {
  n <- as.integer(cases$n[[row]])
  n_iter <- cases$n_iter[[row]]
  set.seed(2)
  y <- 3 * (sample.int(k, n, replace = TRUE) - 1) + rnorm(n)
  mu_init <- 3 * (seq_len(k) - 1)

  # Every iteration kept by all three, as rnmixGibbs keeps every draw with
  # keep = 1.  Its progress printing is captured; the assignment keeps the
  # returned draws from being printed into the capture too.
  calls <- list(
    rnmixGibbs = function() {
      utils::capture.output(fit <- bayesm::rnmixGibbs(
        Data = list(y = matrix(y, ncol = 1L)),
        Prior = list(ncomp = k),
        Mcmc = list(R = n_iter, keep = 1L, nprint = 0L)))
    },
    metropolis = function() {
      .Call("_Vantorel_VT_MH_cpp", y, mu_init, n_iter, 0L, 0.1, 42L,
            PACKAGE = "Vantorel")
    },
    dirichlet = function() {
      .Call("_Vantorel_VT_MH_dirichlet_cpp", y, mu_init, n_iter, 0L, 0.1, 1.0,
            42L, PACKAGE = "Vantorel")
    })
  reps <- vapply(calls, repetitions, integer(1))
  # Rounds interleave the three routines, so a change in the machine's load
  # falls on all of them alike; the medians are taken over the rounds.
  times <- matrix(NA_real_, runs, length(calls), dimnames = list(NULL, names(calls)))
  for (round in seq_len(runs)) {
    for (name in names(calls)) times[round, name] <- time_call(calls[[name]], reps[[name]])
  }
  per_iter <- apply(times, 2L, stats::median) / n_iter
  for (s in c("metropolis", "dirichlet")) {
    emit("peer\t%s\t%d\t%d\t%d\t%d\t%.6g\t%.6g\t%.6g\n", s, n, k, n_iter, runs,
         per_iter[[s]], per_iter[["rnmixGibbs"]],
         per_iter[["rnmixGibbs"]] / per_iter[[s]])
    message(sprintf("%-10s n=%-6d K=3: %.3g s/iter, rnmixGibbs %.3g s/iter: %.1fx",
                    s, n, per_iter[[s]], per_iter[["rnmixGibbs"]],
                    per_iter[["rnmixGibbs"]] / per_iter[[s]]))
  }
}

rscript <- file.path(R.home("bin"), "Rscript")
memory_script <- file.path(dirname(sub("^--file=", "",
  grep("^--file=", commandArgs(), value = TRUE))), "memory.R")
big <- if (quick) c(1e5, 10, 3) else c(1e6, 10, 3)  # n, K, n_iter
for (s in c("metropolis", "dirichlet")) {
  record <- system2(rscript, c(memory_script, s, sprintf("%d", as.integer(big))),
                    stdout = TRUE)
  record <- grep("^memory\t", record, value = TRUE)
  if (length(record) != 1L) stop("memory.R gave no record for ", s, call. = FALSE)
  cat(record, "\n", sep = "", file = out_file, append = TRUE)
  message(record)
}
