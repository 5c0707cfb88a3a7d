# What fit_mixture() stores, its defaults, and its handling of the data's scale.

test_that("a fit keeps the call, the method and the settings", {
  set.seed(30)
  y <- c(rnorm(12, 0), rnorm(12, 10))
  fit <- suppressWarnings(fit_mixture(y, k = 2, method = "metropolis", n_iter = 50,
                                      burnin = 10, proposal_sd = 0.5, seed = -7))
  expect_identical(fit$method, "metropolis")
  expect_identical(fit$call[[1]], quote(fit_mixture))
  expect_identical(fit$settings[c("n_iter", "burnin", "seed")],
                   list(n_iter = 50L, burnin = 10L, seed = -7L))
  expect_identical(fit$settings$proposal_sd, 0.5)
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

test_that("the marginal sampler's defaults suit its nearly independent draws", {
  # Its first stretch is long enough for the target at large n (the label
  # samplers' shrinks to 250 there), small data keep their long chains, and
  # it records every kept iteration (its draws lose effective size when
  # thinned), within the cap on draws per chain.
  cases <- list(
    list(n = 1e6, k = 3, first = 800L, label_first = 250L),
    list(n = 1e5, k = 3, first = 800L, label_first = 500L),
    list(n = 1e4, k = 2, first = 1000L, label_first = 1000L),
    list(n = 272, k = 2, first = 4000L, label_first = 4000L))
  for (case in cases) {
    expect_identical(
      Vantorel:::default_chain_iterations(case$n, case$k, "marginal"), case$first)
    expect_identical(
      Vantorel:::default_chain_iterations(case$n, case$k), case$label_first)
  }
  expect_identical(Vantorel:::default_thin(7800L, 1e6, 3, "marginal"), 1L)
  expect_identical(Vantorel:::default_thin(7800L, 1e6, 3), 4L)
  expect_identical(Vantorel:::default_thin(39000L, 100, 2, "marginal"), 4L)
  y <- c(rnorm(300, 0, 0.5), rnorm(300, 4, 0.5))
  fit <- suppressWarnings(fit_mixture(y, k = 2, method = "marginal", seed = 3,
                                      max_iter = 1600, chains = 2, cores = 1))
  expect_identical(fit$settings$thin, 1L)
  expect_identical(fit$settings[c("n_iter", "burnin")],
                   list(n_iter = 1600L, burnin = 400L))
})

test_that("the sampler is chosen by the data's size unless given", {
  # The Dirichlet sampler below 5,000 observations, the marginal one from
  # 5,000 on; a given method is kept at any size, also through select_k().
  set.seed(8)
  big <- c(rnorm(2500, 0), rnorm(2500, 5))
  small <- big[-1]
  quick <- function(y, ...) {
    suppressWarnings(fit_mixture(y, k = 2, n_iter = 30, chains = 1, cores = 1,
                                 seed = 1, ...))
  }
  expect_identical(quick(small)$method, "dirichlet")
  expect_identical(quick(big)$method, "marginal")
  expect_identical(quick(big, method = "dirichlet")$method, "dirichlet")
  expect_identical(quick(small, method = "marginal")$method, "marginal")
  # An argument only one kind of sampler uses picks it.
  expect_identical(quick(small, prior = mixture_prior(mean_sd = 2))$method,
                   "marginal")
  expect_identical(quick(big, proposal_sd = 0.2)$method, "dirichlet")
  sel <- suppressWarnings(select_k(big, k = 2, chains = 1, cores = 1,
                                   max_iter = 30))
  expect_identical(sel$best$method, "marginal")
  # Without a bound, select_k() runs the fixed length of the sampler that
  # fit_mixture() chooses, a given prior included.
  sel <- suppressWarnings(select_k(small, k = 2, chains = 1, cores = 1,
                                   prior = mixture_prior(mean_sd = 2)))
  expect_identical(sel$best$method, "marginal")
  expect_identical(sel$best$settings$n_iter,
                   Vantorel:::default_chain_iterations(length(small), 2, "marginal"))
})

test_that("the default start is EM's local maximum from the k-means partition", {
  skip_if_not_installed("MASS")
  skip_if_not_installed("mclust")
  em_reference <- function(y, k) {
    start <- stats::kmeans(y, centers = stats::quantile(y, (seq_len(k) - 0.5) / k))$cluster
    mclust::meV(data = y, z = mclust::unmap(start))
  }
  # k-means alone starts the galaxies' third component at 25,600 km/s, on
  # the shoulder of the main group, where its prior keeps it.
  cases <- list(list(MASS::galaxies, 3), list(faithful$eruptions, 2),
                list(as.double(precip), 2))
  for (case in cases) {
    em <- em_reference(case[[1]], case[[2]])
    expect_equal(Vantorel:::default_means(case[[1]], case[[2]]),
                 sort(unname(em$parameters$mean)), tolerance = 0.005)
  }
  # So the fit groups the galaxies like EM: the 7 slowest, the main group
  # and the 3 fastest.
  em <- em_reference(MASS::galaxies, 3)
  fit <- fit_mixture(MASS::galaxies, k = 3, n_iter = 800, seed = 70)
  expect_gte(mclust::adjustedRandIndex(fitted(fit), mclust::map(em$z)), 0.9)
  expect_identical(fit$components$n, c(7L, 72L, 3L))
})

test_that("the default start keeps the k-means centres where EM degenerates", {
  # Constant groups: EM's variances would vanish.
  flat <- rep(c(0, 5), each = 6)
  expect_identical(Vantorel:::default_means(flat, 2), c(0, 5))
  expect_no_error(fit_mixture(flat, k = 2, n_iter = 20, seed = 1))
  # A component that collapses onto tied values beside a spread group.
  tied <- c(seq(-2, 2, length.out = 50), rep(10, 5))
  expect_null(Vantorel:::em_means(tied, c(0, 10)))
  # A starting group of one value, a single or a repeated centre.
  expect_null(Vantorel:::em_means(c(1, 2, 4, 8, 16), c(1.5, 4, 8, 16)))
  expect_null(Vantorel:::em_means(1:10, 5))
  expect_null(Vantorel:::em_means(1:10, c(3, 3, 8)))
  expect_identical(Vantorel:::refine_means(c(1, 2, 4, 8, 16), c(16, 1.5, 4, 8)),
                   c(1.5, 4, 8, 16))
  # Ties among the quantiles and k = n never reach EM; every value its own
  # component comes out as the quantiles.
  expect_identical(Vantorel:::default_means(c(rep(0, 10), 1), 2), c(0, 0))
  expect_equal(Vantorel:::default_means(c(1, 2, 4, 8), 4), c(1.375, 2.25, 3.75, 6.5))
})

test_that("large data enter EM as evenly spaced order statistics", {
  set.seed(71)
  y <- c(rnorm(3000, 0, 1), rnorm(1000, 5, 0.5))
  full <- Vantorel:::em_means(y, c(0, 5))
  thinned <- Vantorel:::em_means(y, c(0, 5), max_cells = 800)
  expect_equal(full$means, c(0, 5), tolerance = 0.05)
  expect_equal(thinned$means, full$means, tolerance = 0.02)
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
  # to their prior centres, where these chains start: the reason the
  # default standardises.
  raw <- suppressWarnings(fit_mixture(m, mu_init = c(15000, 20000, 25000),
                                      n_iter = 200, seed = 5, standardize = FALSE,
                                      start = "mu_init"))
  expect_identical(raw$settings[c("scale", "unit", "center")],
                   list(scale = "none", unit = 1, center = 0))
  expect_true(all(abs(coef(raw)[, "mean"] - c(15000, 20000, 25000)) < 10))
})

test_that("data near the ends of double precision are fitted on their own scale", {
  set.seed(33)
  y <- c(rnorm(30, 10, 0.5), rnorm(30, 20, 0.5))
  a <- fit_mixture(y, k = 2, n_iter = 300, seed = 8)
  # sd(1e-300 * y) underflows to 0 and sd(1e300 * y) overflows; the
  # standard deviation is still found and the grouping is that of y.
  for (factor in c(1e-300, 1e300)) {
    b <- fit_mixture(factor * y, k = 2, n_iter = 300, seed = 8)
    expect_equal(b$settings$unit / factor, a$settings$unit)
    expect_equal(b$probs, a$probs)
    expect_identical(fitted(b), fitted(a))
    expect_true(all(is.finite(as.matrix(b$components[c("mean", "sd", "group_mean", "mode")]))))
    expect_equal(coef(b)[, "mean"] / factor, coef(a)[, "mean"], tolerance = 0.01)
    expect_equal(rowSums(predict(b)), rep(1, 60))
  }
  # Ordinary data keep sd() as it is.
  expect_identical(fit_mixture(y, k = 2, n_iter = 300, seed = 8,
                               scale = "sd")$settings$unit, sd(y))
})

test_that("the nearest-centre partition breaks ties like the distances do", {
  # Unsorted centres, values on the midpoints, repeated centres, and values
  # beyond the outer centres.
  cases <- list(
    list(x = c(-5, 0, 0.5, 1, 1.5, 2, 2.5, 3, 9), centres = c(3, 1, 2)),
    list(x = c(0, 1, 2, 3, 4), centres = c(2, 2, 4, 0)),
    list(x = seq(-2, 12, by = 0.5), centres = c(5, 1, 9, 1, 3)),
    list(x = c(-1, 0.25, NA, 7), centres = 0.25),
    list(x = c(0.1, 0.3, NA, 0.2 + 1e-17), centres = c(0.3, 0.1))
  )
  for (case in cases) {
    by_distance <- max.col(-abs(outer(case$x, case$centres, "-")), ties.method = "first")
    expect_identical(Vantorel:::nearest_centre(case$x, case$centres), by_distance)
  }
})
