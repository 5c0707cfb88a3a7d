# The unit in which the priors act: the default rule, the other choices and
# what the default changes on data where sd(y) served badly.

# Posterior sd of each component with 5 or more members over the sample sd
# of its members.
sd_ratios <- function(fit) {
  comp <- fit$components
  keep <- comp$n >= 5L
  member_sd <- vapply(comp$component[keep], function(j) {
    stats::sd(fit$y[fitted(fit) == j])
  }, 0)
  stats::setNames(comp$sd[keep] / member_sd, comp$component[keep])
}

test_that("the default unit is the pooled spread of the starting groups, capped by a tight group", {
  # Two groups of 30 with sd 1: the pooled within-group sd, no cap.
  set.seed(60)
  even <- c(rnorm(30, 0, 1), rnorm(30, 10, 1))
  g <- rep(1:2, each = 30)
  pooled <- sqrt(sum(tapply(even, g, function(v) sum((v - mean(v))^2))) / 58)
  expect_equal(Vantorel:::prior_unit(even, c(0, 10), "within"), pooled)
  # A tight group of 8 beside 300 wide ones: twice the tight group's MAD.
  tight <- c(rnorm(300, 0, 1), rnorm(8, 8, 0.2))
  expect_equal(Vantorel:::prior_unit(tight, c(0, 8), "within"),
               2 * stats::mad(tight[301:308]))
  # A group of exactly 5 caps it; one of fewer than 5 does not.
  five <- c(rnorm(300, 0, 1), rnorm(5, 8, 0.2))
  expect_equal(Vantorel:::prior_unit(five, c(0, 8), "within"),
               2 * stats::mad(five[301:305]))
  few <- c(rnorm(300, 0, 1), 8, 8.1, 8.2)
  expect_gt(Vantorel:::prior_unit(few, c(0, 8), "within"), 0.9)
  # Groups of single repeated values leave nothing to pool: sd(y).
  flat <- rep(c(0, 1), each = 6)
  expect_identical(Vantorel:::prior_unit(flat, c(0, 1), "within"), stats::sd(flat))
  expect_identical(Vantorel:::prior_unit(flat, c(0, 1), "sd"), stats::sd(flat))
  expect_identical(Vantorel:::prior_unit(flat, c(0, 1), "none"), 1)
  expect_identical(Vantorel:::prior_unit(flat, c(0, 1), 2.5), 2.5)
})

test_that("a small tight group beside a large wide one keeps its own spread", {
  set.seed(61)
  truth <- rep(1:2, c(300, 8))
  y <- c(rnorm(300, 0, 1), rnorm(8, 8, 0.2))
  fit <- fit_mixture(y, k = 2, n_iter = 800, seed = 62)
  old <- fit_mixture(y, k = 2, n_iter = 800, seed = 62, scale = "sd")
  expect_identical(fitted(fit), truth)
  expect_lt(max(sd_ratios(fit)), 1.5)
  expect_gt(max(sd_ratios(old)), 3)
  # Unequal weights (10:1) with similar spreads are unchanged in substance.
  w <- c(rnorm(400, 0, 1), rnorm(40, 4, 0.5))
  fit <- fit_mixture(w, k = 2, n_iter = 800, seed = 63)
  expect_equal(sort(unname(coef(fit)[, "weight"])), c(40, 400) / 440, tolerance = 0.1)
  expect_equal(sort(unname(coef(fit)[, "sd"])), c(0.5, 1), tolerance = 0.15)
  expect_lt(max(sd_ratios(fit)), 1.2)
})

test_that("real data that sd(y) served badly: galaxies, islands, precip, iris", {
  skip_if_not_installed("MASS")
  cases <- list(
    # data, k, worst ratio allowed now, smallest worst ratio under "sd"
    list(MASS::galaxies, 3, 1.5, 3),
    list(as.double(islands), 2, 1.5, 3),
    list(as.double(precip), 2, 1.5, 1.4),
    list(iris$Petal.Length, 2, 1.3, 1.8)
  )
  for (case in cases) {
    fit <- fit_mixture(case[[1]], k = case[[2]], n_iter = 800, seed = 64)
    old <- fit_mixture(case[[1]], k = case[[2]], n_iter = 800, seed = 64, scale = "sd")
    expect_lt(max(sd_ratios(fit)), case[[3]])
    expect_gt(max(sd_ratios(old)), case[[4]])
  }
  # The 7 low-velocity galaxies: EM puts their sd near 420 km/s.
  fit <- fit_mixture(MASS::galaxies, k = 3, n_iter = 800, seed = 65)
  low <- which.min(coef(fit)[, "mean"])
  expect_identical(fit$components$n[low], 7L)
  expect_lt(coef(fit)[low, "sd"], 700)
})

test_that("the unit follows the data's units, and so do the fits", {
  set.seed(66)
  y <- c(rnorm(60, 0, 1), rnorm(40, 8, 2), rnorm(7, 20, 0.3))
  mu <- Vantorel:::default_means(y, 3)
  base <- fit_mixture(y, k = 3, n_iter = 400, seed = 67)
  for (times in c(1e-3, 1e4)) {
    expect_equal(Vantorel:::prior_unit(times * y, times * mu, "within"),
                 times * Vantorel:::prior_unit(y, mu, "within"))
    fit <- fit_mixture(times * y, k = 3, n_iter = 400, seed = 67)
    expect_identical(fitted(fit), fitted(base))
    expect_equal(coef(fit)[, "mean"], times * coef(base)[, "mean"], tolerance = 0.01)
    expect_equal(coef(fit)[, "sd"], times * coef(base)[, "sd"], tolerance = 0.05)
  }
})

test_that("a unit given by the user is standardize = FALSE on data in that unit", {
  set.seed(68)
  y <- c(rnorm(30, 10000, 400), rnorm(30, 20000, 1500))
  mu <- c(9000, 21000)
  # Both start at their prior centres: EM modes found on the two scales
  # would differ in their last bits.
  given <- fit_mixture(y, mu_init = mu, scale = 500, n_iter = 300,
                       proposal_sd = 100, seed = 69, start = "mu_init")
  center <- mean(y)
  raw <- fit_mixture((y - center) / 500, mu_init = (mu - center) / 500,
                     standardize = FALSE, n_iter = 300, proposal_sd = 100 / 500,
                     seed = 69, start = "mu_init")
  # The chains ran on the same numbers.
  expect_identical(given$probs, raw$probs)
  expect_identical(given$settings[c("scale", "unit", "center")],
                   list(scale = 500, unit = 500, center = center))
  expect_identical(fitted(given), fitted(raw))
  expect_equal(coef(given)[, "mean"], coef(raw)[, "mean"] * 500 + center, tolerance = 1e-3)
  expect_equal(coef(given)[, "sd"], coef(raw)[, "sd"] * 500, tolerance = 1e-2)

  # standardize = TRUE and FALSE are the rules "sd" and "none".
  old <- fit_mixture(y, k = 2, standardize = TRUE, n_iter = 50, seed = 1)
  expect_identical(old$settings[c("scale", "unit")], list(scale = "sd", unit = sd(y)))
  expect_identical(fit_mixture(y, k = 2, standardize = FALSE, n_iter = 50)$settings$scale,
                   "none")
  expect_identical(fit_mixture(y, k = 2, scale = "w", n_iter = 50)$settings$scale, "within")
})

test_that("summary() names the unit and how it was chosen", {
  y <- c(1, 1.2, 0.9, 1.1, 5, 5.3, 4.8, 5.1)
  out <- function(...) capture.output(summary(fit_mixture(y, k = 2, n_iter = 20, seed = 1, ...)))
  expect_match(out(), "Priors in units of 0.1732 (scale = \"within\": the spread within the starting groups)",
               fixed = TRUE, all = FALSE)
  expect_match(out(scale = 2), "Priors in units of 2 (as given)", fixed = TRUE, all = FALSE)
  expect_match(out(scale = "sd"), "(scale = \"sd\": the data's standard deviation)",
               fixed = TRUE, all = FALSE)
  expect_match(out(scale = "none"), "Priors in the data's own units", fixed = TRUE, all = FALSE)
})

test_that("tied and rounded data keep a unit at their groups' spread", {
  # Geyser durations: many eruptions recorded as exactly 2 or 4 minutes.
  # A starting group on the heap at 4 once gave a unit of 0.099, which held
  # the means near poor starts (log-likelihood -301 against EM's -265.6).
  skip_if_not_installed("MASS")
  y <- MASS::geyser$duration
  fit <- suppressWarnings(fit_mixture(y, k = 3, n_iter = 1000, chains = 2,
                                      seed = 23, cores = 1))
  expect_gt(fit$settings$unit, 0.15)
  comp <- fit$components
  density <- vapply(1:3, function(j) comp$weight[j] *
                      dnorm(y, comp$mean[j], comp$sd[j]), numeric(length(y)))
  expect_gt(sum(log(rowSums(density))), -268)
  expect_false(any(comp$empty))

  # Two groups measured to the nearest half unit, one of them tight: the
  # unit stays near the wide group's sd and the tight group keeps its own.
  set.seed(24)
  rounded <- round(c(rnorm(300, 0, 1), rnorm(60, 5, 0.4)) * 2) / 2
  fit <- suppressWarnings(fit_mixture(rounded, k = 2, n_iter = 1000,
                                      chains = 2, seed = 25, cores = 1))
  expect_gt(fit$settings$unit, 0.5)
  expect_identical(fit$components$n, c(300L, 60L))
  expect_lt(abs(fit$components$mean[2] - 5), 0.15)
  expect_lt(fit$components$sd[2], 0.6)
})
