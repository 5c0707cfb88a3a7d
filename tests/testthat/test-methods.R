# The methods of a fit, first on hand-made fits (fixed numbers, so printed
# output can be compared with snapshots), then on a small real fit.

fixture_fit <- function(method = c("dirichlet", "metropolis")) {
  method <- match.arg(method)
  y <- c(1.0, 1.2, 0.8, 5.0, 5.4, 4.6)
  probs <- rbind(c(0.90, 0.10, 0), c(0.80, 0.20, 0), c(0.95, 0.05, 0),
                 c(0.05, 0.60, 0.35), c(0.02, 0.88, 0.10), c(0.20, 0.70, 0.10))
  groups <- list(group = c(1L, 1L, 1L, 2L, 2L, 2L),
                 confidence = c(0.9, 0.8, 0.95, 0.6, 0.88, 0.7),
                 count = c(3L, 3L, 0L), min = c(0.8, 4.6, NA),
                 max = c(1.2, 5.4, NA), mean = c(1, 5, NA), mode = c(0.9, 4.8, NA))
  # Two chains' values per component, averaged by the fit.
  chains <- if (method == "dirichlet") {
    list(mean = cbind(c(1.00, 4.97, 7.4), c(1.02, 4.99, 7.6)),
         sd = cbind(c(0.20, 0.33, 0.5), c(0.22, 0.33, 0.5)),
         weight = cbind(c(0.47, 0.48, 0.05), c(0.49, 0.46, 0.05)),
         acceptance = matrix(NA_real_, 3, 2))
  } else {
    list(mean = matrix(NA_real_, 3, 2), sd = matrix(NA_real_, 3, 2),
         weight = matrix(NA_real_, 3, 2),
         acceptance = cbind(c(0.40, 0.38, 0), c(0.42, 0.38, 0)))
  }
  settings <- list(n_iter = 100L, burnin = 20L, proposal_sd = 0.1,
                   alpha = if (method == "dirichlet") 1 else NA_real_,
                   seed = 42L, scale = "none", unit = 1, center = 0)
  Vantorel:::new_fit(quote(fit_mixture(y = y, k = 3)), method, y, c(1, 3, 5),
                     settings, list(probs = probs, groups = groups,
                                    chains = chains))
}

test_that("print and summary show each component and flag an empty one", {
  dp <- fixture_fit("dirichlet")
  mh <- fixture_fit("metropolis")
  expect_snapshot({
    print(dp)
    summary(dp)
    print(mh)
    summary(mh)
  })
  expect_invisible(print(dp))
  expect_invisible(print(summary(mh)))
})

test_that("the component table reports each sampler's estimates", {
  dp <- fixture_fit("dirichlet")$components
  expect_identical(dp$n, c(3L, 3L, 0L))
  expect_identical(dp$empty, c(FALSE, FALSE, TRUE))
  expect_equal(dp$mean, c(1.01, 4.98, 7.5))
  expect_equal(dp$min, c(0.8, 4.6, NA))
  expect_equal(dp$mode, c(0.9, 4.8, NA))
  expect_true(all(is.na(dp$acceptance)))
  mh <- fixture_fit("metropolis")$components
  expect_equal(mh$weight, colMeans(fixture_fit("metropolis")$probs))
  expect_equal(mh$mean, c(1, 5, NA))
  expect_true(all(is.na(mh$sd)))
  expect_equal(mh$acceptance, c(0.41, 0.38, 0))
})

test_that("the methods of a small fit have the documented shapes", {
  set.seed(20)
  y <- c(rnorm(20, -4), rnorm(20, 4))
  fit <- suppressWarnings(fit_mixture(y, k = 2, n_iter = 300))
  expect_s3_class(fit, "vantorel_fit")
  expect_identical(dim(fit$probs), c(40L, 2L))

  cf <- coef(fit)
  expect_identical(dimnames(cf), list(c("1", "2"), c("weight", "mean", "sd")))
  expect_equal(sum(cf[, "weight"]), 1, tolerance = 1e-9)

  expect_type(fitted(fit), "integer")
  expect_length(fitted(fit), 40)

  df <- as.data.frame(fit)
  expect_identical(names(df), c("value", "group", "confidence", "prob_1", "prob_2"))
  expect_identical(nrow(df), 40L)
  expect_equal(rowSums(df[c("prob_1", "prob_2")]), rep(1, 40), tolerance = 1e-9)
  expect_equal(df$confidence, pmax(df$prob_1, df$prob_2))

  p <- predict(fit)
  expect_identical(dim(p), c(40L, 2L))
  expect_equal(rowSums(p), rep(1, 40), tolerance = 1e-12)
  # On well-separated data the fitted mixture agrees with the chain.
  expect_identical(predict(fit, type = "class"), fitted(fit))
  new <- predict(fit, newdata = c(-4, NA, 4, 1e6))
  expect_identical(dim(new), c(4L, 2L))
  expect_true(all(is.na(new[2, ])))
  expect_equal(rowSums(new[-2, ]), rep(1, 3))
  expect_identical(predict(fit, c(-4, 4), type = "class"),
                   fitted(fit)[c(which.min(y), which.max(y))])
  expect_error(predict(fit, newdata = "a"), "`newdata` must be a numeric vector",
               class = "vantorel_error_type")
  expect_error(predict(fit, type = "link"), "`type` must be",
               class = "vantorel_error_value")

  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  expect_invisible(plot(fit))
  expect_error(plot(fit, which = 3), "`which` must contain only 1 and 2",
               class = "vantorel_error_value")
  expect_error(plot(fit, col = "red"), "one colour per component (2)",
               fixed = TRUE, class = "vantorel_error_value")
})

test_that("a Metropolis-Hastings fit has no predict() but the other methods", {
  set.seed(21)
  y <- c(rnorm(15, -4), rnorm(15, 4))
  fit <- suppressWarnings(fit_mixture(y, k = 2, method = "metropolis", n_iter = 200))
  expect_snapshot(predict(fit, 1), error = TRUE, cnd_class = TRUE)
  expect_true(all(is.na(coef(fit)[, "sd"])))
  expect_equal(sum(coef(fit)[, "weight"]), 1, tolerance = 1e-9)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  expect_invisible(plot(fit, which = 1))
})
