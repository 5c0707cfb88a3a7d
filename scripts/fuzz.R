# `make fuzz`: the fuzz runs of tests/testthat/test-fuzz.R at a larger
# scale, against the installed package, in chunks with a fresh seed each
# time (set FUZZ_SEED to repeat a run).
#   FUZZ_CASES        number of calls of the samplers (default 100000)
#   FUZZ_CHAIN_CASES  number of chain cases, each one to six calls of the
#                     chain routines (default 20000)
#   FUZZ_SEED         first chunk's seed (default: drawn from the clock)
source("tests/fuzz/fuzz.R")
source("tests/fuzz/chains.R")
suppressPackageStartupMessages(library(Vantorel))

n_cases <- as.integer(Sys.getenv("FUZZ_CASES", "100000"))
n_chain_cases <- as.integer(Sys.getenv("FUZZ_CHAIN_CASES", "20000"))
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
  chain_coverage <- if (is.null(chain_coverage)) cov[1:3]
                    else Map(`+`, chain_coverage, cov[1:3])
  chain_done <- chain_done + size
  cat(sprintf("%d chain cases, %d failures, %.0f s\n", chain_done,
              length(failures),
              as.numeric(Sys.time() - started, units = "secs")))
}
cat(sprintf("\n%d chain cases: %d calls returned, %d ended in an R error\n",
            chain_done, chain_returned, chain_failed))
cat("first calls, chain arguments and state changes drawn:\n")
print(chain_coverage)

if (length(failures)) {
  cat("\n", length(failures), " misbehaving call(s):\n", sep = "")
  cat(utils::head(failures, 50), sep = "\n")
  quit(status = 1)
}
cat("no crash, hang or misbehaving call\n")
