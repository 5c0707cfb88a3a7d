# Fuzzing of the .Call boundary (tests/fuzz/fuzz.R): thousands of argument
# lists of every R type, length and odd value, run in child R processes so
# that a crash or a hang is caught and reported with the culprit's
# arguments.  Each call must return the complete list or fail with the
# expected R error, and leave R's random-number state and its arguments as
# they were.  `make fuzz` runs many more cases.

fuzz_env <- function() {
  lib_file <- test_path("..", "fuzz", "fuzz.R")
  skip_if_not(file.exists(lib_file), "fuzz harness not found")
  # The children load the package from where this process loaded it.
  pkg_path <- getNamespaceInfo("Vantorel", "path")
  skip_if_not(file.exists(file.path(pkg_path, "Meta", "package.rds")),
              "Vantorel is not loaded from an installed library")
  env <- new.env()
  sys.source(lib_file, envir = env)
  env$child <- normalizePath(test_path("..", "fuzz", "child.R"))
  env$libs <- unique(c(dirname(pkg_path), .libPaths()))
  env
}

report <- function(res, seed) {
  paste0(length(res$failures), " misbehaving call(s) among ", res$calls,
         " (fuzz seed ", seed, "):\n",
         paste(utils::head(res$failures, 10), collapse = "\n"))
}

test_that("no argument list crashes, hangs or misbehaves", {
  # Spawns R processes and runs for minutes.
  skip_on_cran()
  fz <- fuzz_env()
  seed <- as.integer(Sys.getenv("VANTOREL_FUZZ_SEED", "20240611"))
  cases <- fz$fuzz_generate(4000L, seed)
  res <- fz$fuzz_run(cases, fz$child, lib_paths = fz$libs, timeout = 600)
  expect(length(res$failures) == 0L, report(res, seed))
  # Both outcomes were exercised in earnest.
  expect_gt(res$returned, 1500)
  expect_gt(res$errors, 1500)
  coverage <- fz$fuzz_coverage(cases)
  expect_true(all(coverage[, c("NULL", "character", "list", "logical",
                               "complex", "raw", "factor", "closure",
                               "data.frame", "integer", "double")] > 0))
})

test_that("the fuzz run reports a crash and a hang with the culprit", {
  # Spawns R processes, one of which segfaults and one of which hangs.
  skip_on_cran()
  fz <- fuzz_env()
  fine <- list(routine = "mh", args = list(
    y = c(-1, 1, 2), mu_init = c(0, 1), n_iter = 5L, burnin = 0L,
    proposal_sd = 0.5, seed = 1L))
  fine$expect <- fz$fuzz_expect(fine)$outcome
  crash <- hang <- fine
  crash$self_test <- quote(tools::pskill(Sys.getpid(), tools::SIGSEGV))
  hang$self_test <- quote(Sys.sleep(60))
  res <- fz$fuzz_run(list(fine, crash, fine, hang, fine), fz$child,
                     lib_paths = fz$libs, timeout = 5)
  expect_length(res$failures, 2L)
  expect_match(res$failures[1], "^case 2 crashed the R process")
  expect_match(res$failures[2], "^case 4 hung")
  expect_match(res$failures, "VT_MH_cpp(y = c(-1, 1, 2), mu_init = c(0, 1)",
               fixed = TRUE)
})
