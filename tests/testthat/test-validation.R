# Every argument error of fit_mixture(), once each: the message names the
# argument and describes the value, and the condition's class names the
# kind of fault (the snapshots show both).
y <- c(1.2, 0.8, 1.1, 5.3, 4.9, 5.2, 0.9, 5.0)

refused_calls <- list(
  # The data.
  quote(fit_mixture(k = 2)),
  quote(fit_mixture(y = letters)),
  quote(fit_mixture(y = faithful["eruptions"])),
  quote(fit_mixture(y = as.Date("2024-01-01") + 0:100, k = 2)),
  quote(fit_mixture(y = as.difftime(c(1, 5, 9), units = "mins"), k = 2)),
  quote(fit_mixture(y = cbind(1:10, 11:20), k = 2)),
  quote(fit_mixture(y = numeric(0), k = 1)),
  quote(fit_mixture(y = c(1, NA, 3, Inf, NaN), k = 1)),
  quote(fit_mixture(y = c(2, 2, 2), k = 1)),
  quote(fit_mixture(y = 7, k = 1)),
  # Data whose spread double precision cannot handle.
  quote(fit_mixture(y = c(0, 5e-324, 1e-323), k = 2)),
  quote(fit_mixture(y = c(rep(-1.7e308, 9), 1.7e308), k = 2)),
  quote(fit_mixture(y = 1e-300 * y, k = 2, standardize = FALSE)),
  quote(fit_mixture(y = 1e160 * y, k = 2, standardize = FALSE)),
  # Components.
  quote(fit_mixture(y = y)),
  quote(fit_mixture(y = y, k = 0)),
  quote(fit_mixture(y = y, k = 2.5)),
  quote(fit_mixture(y = y, k = 9)),
  quote(fit_mixture(y = y, k = "2")),
  quote(fit_mixture(y = y, mu_init = "1")),
  quote(fit_mixture(y = y, mu_init = c(1, NaN))),
  quote(fit_mixture(y = y, k = 3, mu_init = c(1, 5))),
  quote(fit_mixture(y = y, mu_init = 1:9)),
  quote(fit_mixture(y = 1e-300 * y, mu_init = c(1e10, 1))),
  # Iterations and scalars.
  quote(fit_mixture(y = y, k = 2, n_iter = 0)),
  quote(fit_mixture(y = y, k = 2, n_iter = 100, burnin = -1)),
  quote(fit_mixture(y = y, k = 2, n_iter = 100, burnin = 100)),
  quote(fit_mixture(y = y, k = 2, proposal_sd = 0)),
  quote(fit_mixture(y = y, k = 2, proposal_sd = Inf)),
  quote(fit_mixture(y = 1e-300 * y, k = 2, proposal_sd = 1e10)),
  quote(fit_mixture(y = y, k = 2, alpha = NA_real_)),
  quote(fit_mixture(y = y, k = 2, alpha = list(1))),
  quote(fit_mixture(y = y, k = 2, seed = 2^31)),
  quote(fit_mixture(y = y, k = 2, seed = 1:2)),
  quote(fit_mixture(y = y, k = 2, method = "gibbs")),
  quote(fit_mixture(y = y, k = 2, method = 1)),
  quote(fit_mixture(y = y, k = 2, standardize = NA)),
  quote(fit_mixture(y = y, k = 2, standardize = "yes")),
  # The unit of the priors.
  quote(fit_mixture(y = y, k = 2, scale = "mad")),
  quote(fit_mixture(y = y, k = 2, scale = TRUE)),
  quote(fit_mixture(y = y, k = 2, scale = -500)),
  quote(fit_mixture(y = y, k = 2, scale = c(1, 2))),
  quote(fit_mixture(y = y, k = 2, scale = "sd", standardize = TRUE)),
  quote(fit_mixture(y = y, k = 2, scale = 1e-310))
)

test_that("bad arguments are refused with a message naming the argument", {
  for (call in refused_calls) {
    rlang::inject(expect_snapshot(!!call, error = TRUE, cnd_class = TRUE))
  }
})

test_that("every refusal is a classed error of fit_mixture()", {
  for (call in refused_calls) {
    err <- expect_error(eval(call), class = "vantorel_error")
    expect_identical(conditionCall(err)[[1]], quote(fit_mixture))
  }
  expect_error(fit_mixture(as.Date("2024-01-01") + 0:3, k = 2),
               class = "vantorel_error_type")
  expect_error(fit_mixture(1e-300 * y, k = 2, standardize = FALSE),
               class = "vantorel_error_value")
  expect_error(fit_mixture(y), class = "vantorel_error_missing")
})

test_that("a refused call leaves R's random stream untouched", {
  set.seed(11)
  expected <- runif(1)
  for (call in list(quote(fit_mixture(c(1, 2, 3), k = 2, n_iter = 10, burnin = 10)),
                    quote(fit_mixture(1e-300 * y, k = 2, proposal_sd = 1e10)))) {
    set.seed(11)
    expect_error(eval(call), class = "vantorel_error_value")
    expect_identical(runif(1), expected)
  }
})
