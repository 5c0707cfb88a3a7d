# Fuzzing of the .Call boundary (tests/fuzz/fuzz.R): thousands of argument
# lists of every R type, length and odd value, run in child R processes so
# that a crash or a hang is caught and reported with the culprit's
# arguments.  Each call must return the complete list or fail with the
# expected R error, and leave R's random-number state and its arguments as
# they were.  The chain routines (tests/fuzz/chains.R) get chains live, gone
# and foreign, garbage, and exported states with every field changed in
# every way; each of their calls must return a sane value or fail with a
# classed error, never accept what strict conversion refuses, and restore
# exactly the states it accepts.  continue_fit() gets edited fits and must
# return a fit whose chains ran all their iterations, or refuse.  `make
# fuzz` runs many more cases.

fuzz_env <- function() {
  lib_file <- test_path("..", "fuzz", "fuzz.R")
  skip_if_not(file.exists(lib_file), "fuzz harness not found")
  # The children load the package from where this process loaded it.
  pkg_path <- getNamespaceInfo("Vantorel", "path")
  skip_if_not(file.exists(file.path(pkg_path, "Meta", "package.rds")),
              "Vantorel is not loaded from an installed library")
  env <- new.env()
  sys.source(lib_file, envir = env)
  sys.source(test_path("..", "fuzz", "chains.R"), envir = env)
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

test_that("no call of the chain routines crashes, hangs or misbehaves", {
  fz <- fuzz_env()
  seed <- as.integer(Sys.getenv("VANTOREL_FUZZ_SEED", "20240611"))
  # The fixed cases (every field of a label chain's state changed in seven
  # ways and of a marginal chain's in three, about 815 cases) and 335 drawn
  # ones, a quarter of them calls of the pooling routines: about 3500 calls
  # made, the first call of each case and those that follow a returned
  # chain.
  cases <- fz$fuzz_chain_generate(1150L, seed)
  res <- fz$fuzz_run(cases, fz$child, lib_paths = fz$libs, timeout = 600)
  expect(length(res$failures) == 0L, report(res, seed))
  expect_gt(res$chain_returned, 1000)
  expect_gt(res$chain_failed, 800)
  coverage <- fz$fuzz_chain_coverage(cases)
  expect_true(all(coverage$routines > 0))
  expect_true(all(coverage$pointers > 0))
  expect_true(all(coverage$ops > 0))
  expect_true(all(coverage$fields > 0))
})

test_that("continue_fit() on edited fits returns a whole fit or refuses", {
  skip_on_cran()
  fz <- fuzz_env()
  seed <- as.integer(Sys.getenv("VANTOREL_FUZZ_SEED", "20240611"))
  cases <- fz$fuzz_fit_generate(60L, seed)
  res <- fz$fuzz_run(cases, fz$child, lib_paths = fz$libs, timeout = 600)
  expect(length(res$failures) == 0L, report(res, seed))
  expect_gt(res$chain_returned, 8)
  expect_gt(res$chain_failed, 20)
  coverage <- fz$fuzz_fit_coverage(cases)
  expect_true(all(coverage$ops > 0))
  expect_gt(coverage$unedited, 5)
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
  crash$self_test <- quote(tools::pskill(Sys.getpid(), 11L))
  hang$self_test <- quote(Sys.sleep(60))
  res <- fz$fuzz_run(list(fine, crash, fine, hang, fine), fz$child,
                     lib_paths = fz$libs, timeout = 5)
  expect_length(res$failures, 2L)
  expect_match(res$failures[1], "^case 2 crashed the R process")
  expect_match(res$failures[2], "^case 4 hung")
  expect_match(res$failures, "VT_MH_cpp(y = c(-1, 1, 2), mu_init = c(0, 1)",
               fixed = TRUE)
})

test_that("a crash in a chain case is reported with the case's calls", {
  fz <- fuzz_env()
  cases <- fz$fuzz_chain_generate(3L, 1L, fixed = FALSE)
  recipe <- list(y = c(-1, 1, 2), mu_init = c(0, 1), method = "dirichlet",
                 n_iter = 5L, burnin = 1L, proposal_sd = 0.5, alpha = 1,
                 seed = 1L, shuffle_seed = 2L, thin = 1L, pointwise = FALSE,
                 align = TRUE, run = 2L)
  crash <- list(routine = "chain", expect = "any", steps = list(
    list(fun = "vt_chain_restore", args = list(
      y = recipe$y, state = fz$state_placeholder(recipe, list(
        list(op = "drop", target = "mu"))))),
    list(fun = "vt_chain_advance", args = list(
      chains = list(fz$step_ref(1L), fz$chain_placeholder("null_pointer")),
      iterations = 1L, threads = 2L))),
    self_test = quote(tools::pskill(Sys.getpid(), 11L)))
  res <- fz$fuzz_run(c(cases[1:2], list(crash), cases[3]), fz$child,
                     lib_paths = fz$libs, timeout = 60)
  expect_length(res$failures, 1L)
  expect_match(res$failures, "^case 3 crashed the R process")
  expect_match(res$failures, paste0(
    "[1] vt_chain_restore(y = c(-1, 1, 2), state = <state of ",
    "vt_chain_new(y = c(-1, 1, 2), mu_init = c(0, 1), \"dirichlet\", 5, 1,"),
    fixed = TRUE)
  expect_match(res$failures, "then: drop mu>)", fixed = TRUE)
  expect_match(res$failures, paste(
    "[2] vt_chain_advance(chains = list(<value of call 1>, <null pointer>),",
    "iterations = 1L, threads = 2L)"), fixed = TRUE)
})
