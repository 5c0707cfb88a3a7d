# Timings through R: both samplers called by .Call against
# bayesm::rnmixGibbs on the same data with the same K and number of
# iterations (CPU time per iteration, whole calls); at n = 10^4 also the
# throughput of a fit's four chains advanced on two threads, in chain
# iterations per second per core; and the peak memory at n = 10^6 of one
# call of each routine, of a default fit_mixture() and of mclust's EM
# (bench/memory.R, one fresh Rscript per case).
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

# CPU time of one call of f, averaged over `reps` back-to-back calls
# (proc.time() counts in milliseconds); the wall-clock time as attribute.
time_call <- function(f, reps) {
  start <- cpu_seconds()
  wall <- proc.time()[["elapsed"]]
  for (r in seq_len(reps)) f()
  structure((cpu_seconds() - start) / reps,
            wall = (proc.time()[["elapsed"]] - wall) / reps)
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
  # A fit's four chains of each sampler, advanced together on two threads
  # (each thread interleaves two chains); made anew for every call, which
  # costs little next to their iterations.
  chains <- 4L
  threads <- 2L
  if (n == 1e4) {
    for (s in c("metropolis", "dirichlet")) {
      calls[[paste0("chains_", s)]] <- local({
        method <- s
        function() {
          fit <- lapply(seq_len(chains), function(i) {
            Vantorel:::vt_chain_new(y, mu_init, method, n_iter, 0L, 0.1, 1.0,
                                    41L + i, i, 0L, FALSE, FALSE)
          })
          Vantorel:::vt_chain_advance(fit, n_iter, threads)
        }
      })
    }
  }
  reps <- vapply(calls, repetitions, integer(1))
  # Rounds interleave the routines, so a change in the machine's load falls
  # on all of them alike; the medians are taken over the rounds.
  times <- matrix(NA_real_, runs, length(calls), dimnames = list(NULL, names(calls)))
  walls <- times
  for (round in seq_len(runs)) {
    for (name in names(calls)) {
      t <- time_call(calls[[name]], reps[[name]])
      times[round, name] <- t
      walls[round, name] <- attr(t, "wall")
    }
  }
  per_iter <- apply(times, 2L, stats::median) / n_iter
  wall_per_iter <- apply(walls, 2L, stats::median) / n_iter
  for (s in c("metropolis", "dirichlet")) {
    emit("peer\t%s\t%d\t%d\t%d\t%d\t%.6g\t%.6g\t%.6g\n", s, n, k, n_iter, runs,
         per_iter[[s]], per_iter[["rnmixGibbs"]],
         per_iter[["rnmixGibbs"]] / per_iter[[s]])
    message(sprintf("%-10s n=%-6d K=3: %.3g s/iter, rnmixGibbs %.3g s/iter: %.1fx",
                    s, n, per_iter[[s]], per_iter[["rnmixGibbs"]],
                    per_iter[["rnmixGibbs"]] / per_iter[[s]]))
    name <- paste0("chains_", s)
    if (name %in% names(calls)) {
      # Chain iterations per second per core: per CPU second (all threads
      # counted), and per wall-clock second divided by the threads.
      # rnmixGibbs runs one chain on one core.
      ours_cpu <- chains / per_iter[[name]]
      ours_wall <- chains / (wall_per_iter[[name]] * threads)
      peer_rate <- 1 / per_iter[["rnmixGibbs"]]
      emit("throughput\t%s\t%d\t%d\t%d\t%d\t%d\t%d\t%.6g\t%.6g\t%.6g\t%.6g\n",
           s, n, k, n_iter, runs, chains, threads, ours_cpu, ours_wall,
           peer_rate, ours_cpu / peer_rate)
      message(sprintf(paste("%-10s n=%-6d K=3: %d chains on %d threads %.0f",
                            "chain-iterations/s/core (%.0f by the wall clock),",
                            "rnmixGibbs %.0f: %.1fx"),
                      s, n, chains, threads, ours_cpu, ours_wall, peer_rate,
                      ours_cpu / peer_rate))
    }
  }
}

rscript <- file.path(R.home("bin"), "Rscript")
memory_script <- file.path(dirname(sub("^--file=", "",
  grep("^--file=", commandArgs(), value = TRUE))), "memory.R")
big_n <- if (quick) 1e5 else 1e6
memory_cases <- list(
  # One call of each routine, K = 10, 3 iterations.
  c("metropolis", big_n, 10, 3), c("dirichlet", big_n, 10, 3),
  # A default fit and mclust's EM of the same model, K = 3 and 10.
  c("fit", big_n, 3), c("fit", big_n, 10),
  c("mclust", big_n, 3), c("mclust", big_n, 10))
for (case in memory_cases) {
  args <- c(case[[1L]], sprintf("%d", as.integer(case[-1L])))
  record <- system2(rscript, c(memory_script, args), stdout = TRUE)
  record <- grep("^memory\t", record, value = TRUE)
  if (length(record) != 1L) {
    stop("memory.R gave no record for ", paste(args, collapse = " "),
         call. = FALSE)
  }
  cat(record, "\n", sep = "", file = out_file, append = TRUE)
  message(record)
}
