# Marginal fits keep their chains' states: exported and restored a chain
# goes on as if never stopped, a spoiled state is refused naming the field,
# and continue_fit() gives the fit an uninterrupted run would have given.

without_timing <- function(fit) fit[setdiff(names(fit), c("timing", "call"))]

set.seed(12)
y_marginal <- c(rnorm(40, -1.5, 0.6), rnorm(40, 1.5, 0.6))

marginal_chain <- function(n_iter = 60L, warmup = 20L, seed = 9L) {
  Vantorel:::vt_marginal_chain_new(y_marginal, c(-1, 1), c(0.5, 0.5),
                                   c(-0.5, 0.5), c(1, 1), n_iter, warmup,
                                   seed, 1L, TRUE, TRUE, 1, 3, 1, 0.1, 1)
}

test_that("a restored marginal chain goes on as the chain never stopped", {
  whole <- marginal_chain()
  Vantorel:::vt_chain_advance(list(whole), 60L, 1L)
  for (run in c(0L, 7L, 20L, 33L, 60L)) {
    part <- marginal_chain()
    Vantorel:::vt_chain_advance(list(part), run, 1L)
    state <- Vantorel:::vt_chain_export(part)
    back <- Vantorel:::vt_chain_restore(y_marginal, state)
    expect_identical(Vantorel:::vt_chain_export(back), state, info = run)
    # Also through a file, as a saved fit keeps it.
    back <- Vantorel:::vt_chain_restore(y_marginal,
                                        unserialize(serialize(state, NULL)))
    Vantorel:::vt_chain_advance(list(back), 100L, 1L)
    expect_identical(Vantorel:::vt_chain_export(back),
                     Vantorel:::vt_chain_export(whole), info = run)
    expect_identical(Vantorel:::vt_chain_result(back),
                     Vantorel:::vt_chain_result(whole), info = run)
    expect_identical(Vantorel:::vt_chain_records(back),
                     Vantorel:::vt_chain_records(whole), info = run)
  }
})

test_that("a spoiled marginal state is refused naming the field", {
  chain <- marginal_chain()
  Vantorel:::vt_chain_advance(list(chain), 33L, 1L)
  good <- Vantorel:::vt_chain_export(chain)
  layout <- Vantorel:::vt_chain_state_layout()
  expect_identical(layout$format, 3L)
  own <- layout$fields$name[grepl("marginal", layout$fields$kinds)]
  expect_setequal(names(good), own)
  spoil <- list(
    list("format", function(s) { s$format <- 2L; s }, "reads states of format 3"),
    list("started", function(s) { s$started <- NA; s }, "TRUE or FALSE"),
    list("passes", function(s) { s$passes <- s$passes + 0.5; s }, "whole"),
    list("chol", function(s) { s$chol <- t(s$chol); s }, "lower-triangular"),
    list("chol", function(s) { s$chol[2, 2] <- -1; s }, "diagonal"),
    list("theta", function(s) { s$theta <- s$theta[-1]; s }, "must have 5"),
    list("hmc_target", function(s) { s$hmc_target <- 1; s }, "below 1"),
    list("moves_accepted", function(s) {
      s$moves_accepted[2] <- s$moves_proposed[2] + 1; s }, "at most"),
    list("moves_proposed", function(s) {
      s$moves_proposed[1] <- s$moves_proposed[1] + 1; s }, "iterations run"),
    list("kept", function(s) { s$kept <- s$kept + 1L; s }, "kept iterations"),
    list("prob_sum", function(s) { s$prob_sum <- s$prob_sum * 1.01; s }, "within rounding"),
    list("prob_sum", function(s) { s$prob_sum <- s$prob_sum[-1, ]; s }, "rows"),
    list("prob_current", function(s) { s$prob_current[3, 1] <- -0.1; s }, "from 0"),
    list("sum_weight", function(s) { s$sum_weight[1] <- s$sum_weight[1] + 1; s }, "sum"),
    list("trace_non_empty", function(s) { s$trace_non_empty[1] <- 3L; s }, "components"),
    list("trace_iteration", function(s) { s$trace_iteration[2] <- 5L; s }, "draw 2"),
    list("sd_floor", function(s) { s$sd_floor <- -0.1; s }, "0 or more"),
    list("refits", function(s) { s$refits <- 3L; s }, "refit points"),
    list("count", function(s) { s$count <- -s$count; s }, "0 or more"),
    list("mode_note_text", function(s) { s$mode_note_text <- "x"; s }, "must have 0"),
    list("proposal_sd", function(s) { s$proposal_sd <- 0.1; s }, "not a field of a marginal")
  )
  for (case in spoil) {
    err <- expect_error(
      Vantorel:::vt_chain_restore(y_marginal, case[[2]](good)),
      class = "vantorel_error_state")
    expect_identical(err$field, case[[1]])
    expect_match(conditionMessage(err), case[[3]], fixed = TRUE)
  }
  # Not a state, and a chain that is not one.
  expect_error(Vantorel:::vt_chain_restore(y_marginal, NULL), class = "vantorel_error_type")
  expect_error(Vantorel:::vt_chain_export(NULL), class = "vantorel_error")
  foreign <- getNativeSymbolInfo("_Vantorel_vt_chain_new")$address
  expect_error(Vantorel:::vt_chain_export(foreign), class = "vantorel_error")
})

test_that("an interrupted or finished marginal fit continues to the uninterrupted fit", {
  old <- options(vantorel.chunk = 30L)
  on.exit(options(old), add = TRUE)
  fit <- function(n_iter) {
    suppressWarnings(fit_mixture(y_marginal, k = 2, method = "marginal",
                                 n_iter = n_iter, burnin = 40, thin = 2,
                                 chains = 2, seed = 5, cores = 1))
  }
  whole <- fit(150)
  options(vantorel.interrupt_after = 2L)
  part <- suppressMessages(fit(150))
  options(vantorel.interrupt_after = NULL)
  expect_true(part$interrupted)
  expect_identical(part$chains$done, c(60L, 60L))
  expect_length(part$chains$state, 2L)
  file <- tempfile(fileext = ".rds")
  on.exit(unlink(file), add = TRUE)
  saveRDS(part, file)
  expect_identical(without_timing(suppressWarnings(continue_fit(readRDS(file)))),
                   without_timing(whole))
  # A finished fit run on is the longer fit from the start.
  longer <- fit(230)
  expect_identical(without_timing(suppressWarnings(continue_fit(whole, n_iter = 230))),
                   without_timing(longer))
  # Records that disagree with the states are refused by name.
  edited <- part
  edited$settings$prior$mean_sd <- 2
  err <- expect_error(continue_fit(edited), class = "vantorel_error_state")
  expect_identical(err$field, "fit$settings$prior$mean_sd")
  edited <- part
  edited$chains$state[[2]]$log_post <- NA_real_
  err <- expect_error(continue_fit(edited), class = "vantorel_error_state")
  expect_identical(err$field, "fit$chains$state[[2]]$log_post")
})

test_that("an interrupted marginal fit by target continues to its target", {
  whole <- suppressWarnings(fit_mixture(y_marginal, k = 2, method = "marginal",
                                        seed = 4, chains = 2, cores = 1))
  old <- options(vantorel.chunk = 500L, vantorel.interrupt_after = 2L)
  part <- suppressWarnings(suppressMessages(
    fit_mixture(y_marginal, k = 2, method = "marginal", seed = 4, chains = 2,
                cores = 1)))
  options(old)
  expect_true(part$interrupted)
  done <- suppressWarnings(continue_fit(part, cores = 1))
  expect_identical(without_timing(done), without_timing(whole))
})

test_that("a chain's notes alone are those of its results", {
  set.seed(4)
  y <- c(rnorm(200), rep(4, 3))
  collapsing <- Vantorel:::vt_marginal_chain_new(
    y, c(0, 4), c(0.5, 0.5), c(0, 4), c(1, 1), 40L, 10L, 1L, 1L, TRUE, TRUE,
    1, 3, 1e-4, 0.1, 1)
  labels <- Vantorel:::vt_chain_new(y_marginal, c(-1, 1), "dirichlet", 30L,
                                    10L, 1, 1, 6L, 4L, 1L, TRUE, TRUE)
  for (chain in list(collapsing, marginal_chain(), labels)) {
    Vantorel:::vt_chain_advance(list(chain), 40L, 1L)
  }
  for (chain in list(collapsing, marginal_chain())) {
    expect_identical(Vantorel:::vt_chain_notes(chain),
                     Vantorel:::vt_chain_result(chain)$notes)
  }
  expect_identical(Vantorel:::vt_chain_notes(labels),
                   list(component = integer(), what = character()))
  expect_match(Vantorel:::vt_chain_notes(collapsing)$what, "collapsed")
})
