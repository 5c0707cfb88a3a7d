# Length by target: with `n_iter` left out, the chains run in stretches
# until their draws reach the limits the warnings judge them by, or a bound.

set.seed(7)
close_groups <- c(rnorm(60, 0), rnorm(60, 2.2))

# Everything of a fit that a seed fixes.
fixed_parts <- function(fit) fit[setdiff(names(fit), c("timing", "call"))]

test_that("a clean fit reaches its target without warning, after several stretches", {
  expect_silent(fit <- fit_mixture(close_groups, k = 2, seed = 1, cores = 2))
  t <- fit$target
  expect_true(t$reached)
  expect_identical(t$stopped, "target")
  expect_gt(t$checks, 1L)
  # The stretches grow by half: 4000, 6000, 9000, ...
  expect_identical(t$iterations, as.integer(4000 * 1.5^(t$checks - 1L)))
  expect_identical(fit$settings$n_iter, t$iterations)
  expect_identical(fit$chains$done, rep(t$iterations, 4L))
  # The record is that of the fit's own draws.
  status <- Vantorel:::convergence_status(fit$diagnostics$convergence, "dirichlet", 4L)
  expect_true(status$reached)
  expect_identical(c(t$rhat, t$ess), c(status$rhat, status$ess))
  expect_lte(t$rhat, 1.01)
  expect_gte(t$ess, 400)
  expect_output(print(fit), sprintf(
    "Length by target \\(R-hat <= 1.01, bulk and tail ESS >= 400\\): reached after %d",
    t$iterations))
  expect_output(print(summary(fit)), "Length by target .*: reached after")
})

test_that("the same seed gives the same fit, on any number of cores", {
  one <- fit_mixture(close_groups, k = 2, seed = 2, cores = 1)
  two <- fit_mixture(close_groups, k = 2, seed = 2, cores = 2)
  expect_identical(fixed_parts(one), fixed_parts(two))
})

test_that("a fit stopped by its bound warns with what its draws reached", {
  bounds <- list(
    list(args = list(max_iter = 300), stopped = "max_iter", iterations = 300L,
         says = "stopped at `max_iter` = 300 iterations per chain"),
    # The first stretch always runs; no second one fits in a nanosecond.
    list(args = list(max_time = 1e-9), stopped = "max_time", iterations = 4000L,
         says = "stopped at `max_time` = 1e-09 s")
  )
  for (b in bounds) {
    found <- list()
    fit <- withCallingHandlers(
      do.call(fit_mixture, c(list(close_groups, k = 2, seed = 1, cores = 2), b$args)),
      warning = function(w) {
        found[[class(w)[1]]] <<- conditionMessage(w)
        invokeRestart("muffleWarning")
      })
    t <- fit$target
    expect_false(t$reached)
    expect_identical(t$stopped, b$stopped)
    expect_identical(t$iterations, b$iterations)
    expect_identical(fit$settings$n_iter, b$iterations)
    # One warning says what was reached, in place of the low-ESS warning.
    msg <- found$vantorel_warning_target_missed
    expect_match(msg, b$says, fixed = TRUE)
    expect_match(msg, sprintf("after %d iterations per chain the largest R-hat is %s",
                              b$iterations, formatC(t$rhat, format = "f", digits = 3)),
                 fixed = TRUE)
    expect_null(found$vantorel_warning_low_ess)
    expect_output(print(fit), "NOT reached within")
  }
  # A short burn-in with a bound below the default first stretch.
  fit <- suppressWarnings(fit_mixture(close_groups, k = 2, seed = 1, max_iter = 300,
                                      burnin = 50, cores = 2))
  expect_identical(c(fit$settings$burnin, fit$settings$n_iter), c(50L, 300L))
  fit <- suppressWarnings(fit_mixture(close_groups, k = 2, seed = 1, max_iter = 300,
                                      cores = 2))
  expect_identical(c(fit$settings$burnin, fit$settings$n_iter), c(75L, 300L))
})

test_that("a fit by target is the fit of its final length, and goes on like one", {
  by_target <- fit_mixture(close_groups, k = 2, seed = 3, cores = 2)
  s <- by_target$settings
  fixed <- fit_mixture(close_groups, k = 2, seed = 3, n_iter = s$n_iter,
                       burnin = s$burnin, thin = s$thin, cores = 2)
  expect_null(fixed$target)
  expect_identical(fixed_parts(fixed)[names(fixed_parts(fixed)) != "settings"],
                   fixed_parts(by_target)[setdiff(names(fixed_parts(by_target)),
                                                  c("settings", "target"))])
  # Run on to a given length, it is a fit of that length: no target.
  longer <- suppressWarnings(continue_fit(by_target, n_iter = s$n_iter + 500L, cores = 2))
  expect_null(longer$target)
  again <- suppressWarnings(fit_mixture(close_groups, k = 2, seed = 3, n_iter = s$n_iter + 500L,
                                        burnin = s$burnin, thin = s$thin, cores = 2))
  expect_identical(fixed_parts(longer), fixed_parts(again))
})

test_that("an interrupted fit by target continues to the fit it would have been", {
  whole <- fit_mixture(close_groups, k = 2, seed = 4, cores = 1)
  expect_gt(whole$target$checks, 1L)
  old <- options(vantorel.chunk = 500L, vantorel.interrupt_after = 2L)
  expect_message(part <- fit_mixture(close_groups, k = 2, seed = 4, cores = 1),
                 class = "vantorel_message_interrupted")
  options(old)
  expect_true(part$interrupted)
  expect_true(is.na(part$target$stopped))
  expect_output(print(part), "not yet decided")
  done <- continue_fit(part, cores = 1)
  expect_identical(fixed_parts(done), fixed_parts(whole))
  # A tampered record is refused, naming the field.
  bad <- part
  bad$target$max_iter <- 1.5
  expect_error(continue_fit(bad, cores = 1), class = "vantorel_error_state")
})

test_that("the bounds are checked, and belong to fits by target", {
  y <- close_groups
  expect_error(fit_mixture(y, k = 2, n_iter = 500, max_iter = 1000),
               class = "vantorel_error_value")
  expect_error(fit_mixture(y, k = 2, n_iter = 500, max_time = 10),
               class = "vantorel_error_value")
  expect_error(fit_mixture(y, k = 2, max_iter = 1), class = "vantorel_error_value")
  expect_error(fit_mixture(y, k = 2, max_iter = 2.5), class = "vantorel_error_value")
  expect_error(fit_mixture(y, k = 2, max_iter = "100"), class = "vantorel_error_type")
  expect_error(fit_mixture(y, k = 2, max_time = 0), class = "vantorel_error_value")
  expect_error(fit_mixture(y, k = 2, max_time = NA_real_), class = "vantorel_error_value")
  expect_error(fit_mixture(y, k = 2, max_iter = 100, burnin = 100),
               class = "vantorel_error_value")
  expect_snapshot(fit_mixture(y, k = 2, n_iter = 500, max_iter = 1000), error = TRUE)
})
