# A call that fails leaves nothing behind: R's random-number state and the
# caller's objects are as before, and the next call works.  Extreme counts
# take the defined 32-bit wrap-around, not an overflow.

mh <- function(...) Vantorel:::VT_MH_cpp(...)
dirichlet <- function(...) Vantorel:::VT_MH_dirichlet_cpp(...)

good_y <- c(seq(-5.5, -4.5, length.out = 10), seq(4.5, 5.5, length.out = 10))
good_mu <- c(-1, 1)
too_large <- "requested size is too large; suggest to enable ARMA_64BIT_WORD"

failing_calls <- list(
  list(mh, list(letters, good_mu, 10L, 0L, 0.5, 1L),
       "Not compatible with requested type: [type=character; target=double]."),
  list(dirichlet, list(good_y, list(1, 2), 10L, 0L, 0.5, 1, 1L),
       "Not compatible with requested type: [type=list; target=double]."),
  list(mh, list(good_y, good_mu, c(10L, 20L), 0L, 0.5, 1L),
       "Expecting a single value: [extent=2]."),
  list(dirichlet, list(good_y, good_mu, 10L, NULL, 0.5, 1, 1L),
       "Expecting a single value: [extent=0]."),
  list(mh, list(good_y, good_mu, 10L, 0L, "0.5", 1L),
       "Not compatible with requested type: [type=character; target=double]."),
  list(dirichlet, list(good_y, good_mu, 10L, 0L, 0.5, sum, 1L),
       "Not compatible with requested type: [type=builtin; target=double]."),
  list(mh, list(good_y, good_mu, 10L, 0L, 0.5, data.frame(a = 1)),
       "Not compatible with requested type: [type=list; target=integer]."),
  list(mh, list(good_y, numeric(), 10L, 0L, 0.5, 1L),
       "mu_init has no elements: at least one component mean is needed"),
  list(mh, list(numeric(), good_mu, 10L, 0L, 0.5, 1L),
       "stddev(): object has no elements"),
  list(dirichlet, list(numeric(), good_mu, 10L, 0L, 0.5, 1, 1L),
       "stddev(): object has no elements"),
  list(dirichlet, list(good_y, good_mu, 10L, 11L, 0.5, 1, 1L),
       paste("Cube::init():", too_large)),
  list(dirichlet, list(good_y, good_mu, 10L, NA_integer_, 0.5, 1, 1L),
       paste("Cube::init():", too_large)),
  list(mh, list(numeric(65536), numeric(65536), 10L, 0L, 0.5, 1L),
       paste("Mat::init():", too_large))
)

test_that("a failed call leaves R's random state and the arguments alone", {
  for (case in failing_calls) {
    args <- case[[2]]
    copy <- unserialize(serialize(args, NULL))
    set.seed(99)
    expect_error(do.call(case[[1]], args), case[[3]], fixed = TRUE)
    expect_identical(runif(2), {set.seed(99); runif(2)}, label = case[[3]])
    expect_identical(args, copy, label = case[[3]])
  }
})

test_that("the call after a failed one works", {
  for (case in failing_calls) {
    expect_error(do.call(case[[1]], case[[2]]))
    y <- good_y
    res_mh <- mh(y, c(-5, 5), 50L, 10L, 0.5, 3L)
    res_di <- dirichlet(y, c(-5, 5), 50L, 10L, 0.5, 1, 3L)
    expect_identical(y, good_y)
    expect_length(res_mh, 12L)
    expect_length(res_di, 16L)
    # Two well separated groups of ten are found.
    expect_equal(as.vector(res_mh$mean_assigned), rep(c(-5, 5), each = 10))
    expect_equal(as.vector(res_di$mean_assigned), rep(c(-5, 5), each = 10))
  }
})

test_that("an error is an ordinary R condition carrying the message", {
  err <- tryCatch(mh(numeric(), good_mu, 10L, 0L, 0.5, 1L),
                  error = function(e) e)
  expect_true(all(c("C++Error", "error", "condition") %in% class(err)))
  expect_identical(conditionMessage(err), "stddev(): object has no elements")
})

test_that("extreme counts wrap as 32-bit arithmetic instead of overflowing", {
  int_max <- .Machine$integer.max
  y <- good_y
  # burnin = NA (the smallest 32-bit integer): all 5 iterations are kept and
  # the divisor n_iter - burnin wraps to 5 - 2^31.
  r <- mh(y, c(-5, 5), 5L, NA_integer_, 0.5, 1L)
  expect_equal(rowSums(r$z_probs), rep(5 / (5 - 2^31), length(y)))
  # -int_max - int_max wraps to 2 slices: no iteration runs, and the
  # record's averages are 0 / 2.
  r <- dirichlet(y, c(-5, 5), -int_max, int_max, 0.5, 1, 1L)
  expect_identical(as.vector(r$posterior_means), c(0, 0))
  expect_identical(as.vector(r$posterior_weights), c(0, 0))
  expect_true(all(r$z_probs == 0))
  # n_iter = NA with burnin = int_max: the divisor wraps to 1.
  r <- mh(y, c(-5, 5), NA_integer_, int_max, 0.5, 1L)
  expect_true(all(r$z_probs == 0))
  expect_true(all(is.nan(r$mean_acceptance)))
})
