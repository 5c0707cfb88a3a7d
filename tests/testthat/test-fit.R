# What fit_mixture() stores, its defaults, and its handling of the data's scale.

test_that("a fit keeps the call, the method, the settings and the full result", {
  set.seed(30)
  y <- c(rnorm(12, 0), rnorm(12, 10))
  fit <- suppressWarnings(fit_mixture(y, k = 2, method = "metropolis", n_iter = 50,
                                      burnin = 10, proposal_sd = 0.5, seed = -7))
  expect_identical(fit$method, "metropolis")
  expect_identical(fit$call[[1]], quote(fit_mixture))
  expect_identical(fit$settings[c("n_iter", "burnin", "seed")],
                   list(n_iter = 50L, burnin = 10L, seed = -7L))
  expect_identical(fit$settings$proposal_sd, 0.5)
  expect_identical(names(fit$result)[12], "method")
  expect_identical(fit$result$n_iter, 50L)
  # The compiled sampler ran on the standardised data.
  expect_equal(as.vector(fit$result$y), (y - mean(y)) / sd(y))
})

test_that("defaults come from the data and the seed from R's generator", {
  y <- c(1, 2, 3, 4, 10, 11, 12, 13)
  set.seed(31)
  fit <- suppressWarnings(fit_mixture(y, k = 2))
  set.seed(31)
  expect_identical(fit$settings$seed, sample.int(.Machine$integer.max, 1L))
  expect_equal(fit$mu_init, c(2.5, 11.5))
  # k-means finds a small outlying group that plain quantiles miss.
  z <- c(-20, -21, seq(0, 1, length.out = 20), 30, 31)
  expect_equal(Vantorel:::default_means(z, 3), c(-20.5, 0.5, 30.5))
  expect_identical(Vantorel:::default_means(c(rep(0, 10), 1), 2), c(0, 0))
  # Small data get long chains; n = 10^4 gets half the former single chain.
  expect_identical(fit$settings[c("n_iter", "burnin", "chains")],
                   list(n_iter = 4000L, burnin = 1000L, chains = 4L))
  expect_identical(Vantorel:::default_chain_iterations(1e4, 2), 1000L)
  expect_identical(Vantorel:::default_chain_iterations(1e4, 5), 1000L)
  expect_identical(Vantorel:::default_chain_iterations(1e6, 3), 250L)
  expect_identical(Vantorel:::default_thin(750L, 1e4, 2), 4L)
  expect_equal(fit$settings$proposal_sd, 2 * sd(y) / 4)
  # Large data get fewer iterations.
  expect_identical(Vantorel:::default_iterations(1e6, 3), 500L)
  expect_identical(Vantorel:::default_iterations(272, 2), 2000L)
  expect_identical(suppressWarnings(fit_mixture(y, mu_init = c(2, 11), n_iter = 40))$settings$burnin, 10L)
})

test_that("the same data in two units give the same groups, reported in each unit", {
  set.seed(32)
  km <- c(rnorm(25, 10, 0.5), rnorm(25, 20, 0.5), rnorm(25, 30, 0.5))
  m <- km * 1000
  a <- suppressWarnings(fit_mixture(km, k = 3, n_iter = 400, seed = 5))
  b <- suppressWarnings(fit_mixture(m, k = 3, n_iter = 400, seed = 5))
  expect_identical(fitted(a), fitted(b))
  expect_equal(coef(b)[, "mean"], 1000 * coef(a)[, "mean"], tolerance = 0.01)
  expect_equal(coef(b)[, "sd"], 1000 * coef(a)[, "sd"], tolerance = 0.1)
  expect_equal(unname(coef(a)[, "mean"]), c(10, 20, 30), tolerance = 0.02)
  # Group extremes are the observed values themselves.
  expect_identical(b$components$min[1], min(m[fitted(b) == 1]))
  expect_equal(b$components$group_mean, 1000 * a$components$group_mean)

  # Unstandardised, the absolute-unit priors pin the means of data in metres
  # to their initial values: the reason the default standardises.
  raw <- suppressWarnings(fit_mixture(m, mu_init = c(15000, 20000, 25000),
                                      n_iter = 200, seed = 5, standardize = FALSE))
  expect_identical(raw$settings[c("center", "scale")], list(center = 0, scale = 1))
  expect_true(all(abs(coef(raw)[, "mean"] - c(15000, 20000, 25000)) < 10))
})
