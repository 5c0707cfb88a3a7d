# `make fuzz`: the fuzz runs of tests/testthat/test-fuzz.R at a larger
# scale, against the installed package, in chunks with a fresh seed each
# time (set FUZZ_SEED to repeat a run).
#   FUZZ_CASES        number of calls of the samplers (default 100000)
#   FUZZ_CHAIN_CASES  number of chain cases, each one to ten calls of the
#                     chain routines (default 20000)
#   FUZZ_FIT_CASES    number of continue_fit() calls on edited fits
#                     (default 1000)
#   FUZZ_SEED         first chunk's seed (default: drawn from the clock)
source("tests/fuzz/fuzz.R")
source("tests/fuzz/chains.R")
suppressPackageStartupMessages(library(Vantorel))

n_cases <- as.integer(Sys.getenv("FUZZ_CASES", "100000"))
n_chain_cases <- as.integer(Sys.getenv("FUZZ_CHAIN_CASES", "20000"))
n_fit_cases <- as.integer(Sys.getenv("FUZZ_FIT_CASES", "1000"))
seed <- as.integer(Sys.getenv("FUZZ_SEED", as.integer(Sys.time()) %% 100000L))
chunk <- 10000L
child <- normalizePath("tests/fuzz/child.R")
cat(sprintf("fuzzing %d calls, seed %d\n", n_cases, seed))

failures <- character()
returned <- errors <- 0L
coverage <- NULL
done <- 0L
started <- Sys.time()
while (done < n_cases) {
  size <- min(chunk, n_cases - done)
  chunk_seed <- seed + done %/% chunk
  cases <- fuzz_generate(size, chunk_seed, fixed = done == 0L)
  res <- fuzz_run(cases, child, timeout = 900)
  failures <- c(failures, if (length(res$failures))
    paste0("[chunk seed ", chunk_seed, "] ", res$failures))
  returned <- returned + res$returned
  errors <- errors + res$errors
  cov <- fuzz_coverage(cases)
  coverage <- if (is.null(coverage)) cov else {
    rows <- union(rownames(coverage), rownames(cov))
    cols <- union(colnames(coverage), colnames(cov))
    grow <- function(t) {
      m <- matrix(0L, length(rows), length(cols), dimnames = list(rows, cols))
      m[rownames(t), colnames(t)] <- t
      m
    }
    grow(coverage) + grow(cov)
  }
  done <- done + size
  cat(sprintf("%d calls, %d failures, %.0f s\n", done, length(failures),
              as.numeric(Sys.time() - started, units = "secs")))
}

cat(sprintf("\n%d calls: %d returned a list, %d ended in an R error\n",
            done, returned, errors))
cat("argument kinds per position:\n")
print(coverage)

# The chain routines: cases of several calls each.
cat(sprintf("\nfuzzing %d chain cases, seed %d\n", n_chain_cases, seed))
chain_done <- 0L
chain_returned <- chain_failed <- 0L
chain_coverage <- NULL
started <- Sys.time()
while (chain_done < n_chain_cases) {
  size <- min(chunk, n_chain_cases - chain_done)
  chunk_seed <- seed + chain_done %/% chunk
  cases <- fuzz_chain_generate(size, chunk_seed, fixed = chain_done == 0L)
  res <- fuzz_run(cases, child, timeout = 900)
  failures <- c(failures, if (length(res$failures))
    paste0("[chain chunk seed ", chunk_seed, "] ", res$failures))
  chain_returned <- chain_returned + res$chain_returned
  chain_failed <- chain_failed + res$chain_failed
  cov <- fuzz_chain_coverage(cases)
  chain_coverage <- if (is.null(chain_coverage)) cov[1:4]
                    else Map(`+`, chain_coverage, cov[1:4])
  chain_done <- chain_done + size
  cat(sprintf("%d chain cases, %d failures, %.0f s\n", chain_done,
              length(failures),
              as.numeric(Sys.time() - started, units = "secs")))
}
cat(sprintf(paste("\n%d chain cases: %d calls made (the others followed a",
                  "call that failed), %d returned, %d refused with a classed",
                  "error\n"),
            chain_done, chain_returned + chain_failed, chain_returned,
            chain_failed))
cat("first calls, chain arguments, state changes and fields changed:\n")
print(chain_coverage)

# continue_fit() on edited fits.
cat(sprintf("\nfuzzing %d fit cases, seed %d\n", n_fit_cases, seed))
fit_done <- 0L
fit_returned <- fit_failed <- 0L
fit_coverage <- NULL
started <- Sys.time()
while (fit_done < n_fit_cases) {
  size <- min(chunk, n_fit_cases - fit_done)
  chunk_seed <- seed + fit_done %/% chunk
  cases <- fuzz_fit_generate(size, chunk_seed)
  res <- fuzz_run(cases, child, timeout = 900)
  failures <- c(failures, if (length(res$failures))
    paste0("[fit chunk seed ", chunk_seed, "] ", res$failures))
  fit_returned <- fit_returned + res$chain_returned
  fit_failed <- fit_failed + res$chain_failed
  cov <- fuzz_fit_coverage(cases)
  fit_coverage <- if (is.null(fit_coverage)) cov else Map(`+`, fit_coverage, cov)
  fit_done <- fit_done + size
  cat(sprintf("%d fit cases, %d failures, %.0f s\n", fit_done, length(failures),
              as.numeric(Sys.time() - started, units = "secs")))
}
cat(sprintf("\n%d fit cases: %d continued, %d refused with a classed error\n",
            fit_done, fit_returned, fit_failed))
cat("edits drawn, interrupted and unedited fits:\n")
print(fit_coverage)

if (length(failures)) {
  cat("\n", length(failures), " misbehaving call(s):\n", sep = "")
  cat(utils::head(failures, 50), sep = "\n")
  quit(status = 1)
}
cat("no crash, hang or misbehaving call\n")
