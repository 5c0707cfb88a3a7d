# logLik(), the fitted density, the trace plot, and the mapping of a
# standardised fit back to the data's scale.

test_that("logLik is the plug-in's and the density the draws' average", {
  y <- faithful$eruptions
  fits <- list(
    dirichlet = suppressWarnings(fit_mixture(y, k = 2, n_iter = 300, chains = 2, seed = 17)),
    metropolis = suppressWarnings(fit_mixture(y, k = 2, n_iter = 300, chains = 2,
                                              seed = 17, method = "metropolis"))
  )
  # A Metropolis-Hastings fit has no posterior means to plug in: logLik(),
  # and AIC() and BIC() through it, are refused.
  for (criterion in list(logLik, AIC, BIC)) {
    expect_error(criterion(fits$metropolis), "not posterior draws",
                 class = "vantorel_error_unsupported")
  }
  for (fit in fits) {
    ll <- if (fit$method == "dirichlet") logLik(fit)
    if (!is.null(ll)) {
      expect_s3_class(ll, "logLik")
      expect_identical(attr(ll, "df"), 5L)
      expect_identical(attr(ll, "nobs"), 272L)
      expect_equal(BIC(fit), -2 * as.numeric(ll) + 5 * log(272))
      p <- coef(fit)
      expect_equal(as.numeric(ll),
                   sum(log(p[1, "weight"] * dnorm(y, p[1, "mean"], p[1, "sd"]) +
                             p[2, "weight"] * dnorm(y, p[2, "mean"], p[2, "sd"]))))
    }
    # The predictive density at the data, kept while sampling, is the
    # average over the recorded draws of each draw's density.
    d <- fit$draws
    by_hand <- rowMeans(vapply(seq_len(dim(d)[1] * dim(d)[2]), function(s) {
      i <- (s - 1) %% dim(d)[1] + 1
      c <- (s - 1) %/% dim(d)[1] + 1
      w <- d[i, c, c("weight[1]", "weight[2]")]
      w[1] * dnorm(y, d[i, c, "mean[1]"], d[i, c, "sd[1]"]) +
        w[2] * dnorm(y, d[i, c, "mean[2]"], d[i, c, "sd[2]"])
    }, numeric(length(y))))
    expect_equal(predict(fit, type = "density"), by_hand)
    expect_equal(predict(fit, y[1:5], type = "density"), by_hand[1:5])
    # A density: it integrates to 1 and is NA where newdata is.
    total <- integrate(function(x) predict(fit, x, type = "density"), -Inf, Inf)
    expect_equal(total$value, 1, tolerance = 1e-6)
    expect_identical(is.na(predict(fit, c(1, NA), type = "density")), c(FALSE, TRUE))
    # The log-likelihood of the draws is on the same scale.
    if (!is.null(ll)) {
      expect_equal(mean(fit$draws[, , "log_lik"]), as.numeric(ll), tolerance = 0.02)
    }
  }
  expect_error(predict(fits$dirichlet, "a", type = "density"),
               "`newdata` must be a numeric vector")
})

test_that("the trace plot draws every chain of the chosen variables", {
  fit <- suppressWarnings(fit_mixture(faithful$eruptions, k = 2, n_iter = 100,
                                      chains = 2, seed = 18))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  expect_invisible(plot(fit, type = "trace"))
  expect_invisible(plot(fit, type = "trace", variables = c("sd[1]", "weight[2]")))
  expect_error(plot(fit, type = "trace", variables = "mu"), "`variables` must name")
  expect_error(plot(fit, type = "tr4ce"), "`type` must be \"fit\" or \"trace\"")
})

test_that("a standardised fit maps back to the data's scale exactly", {
  set.seed(19)
  y <- c(rnorm(40, 100, 8), rnorm(25, 160, 15))
  center <- mean(y)
  scale <- sd(y)
  z <- (y - center) / scale
  mu <- c(95, 150)
  prop <- 3
  # The chains start at their prior centres: EM modes found on the two
  # scales would differ in their last bits.
  for (method in c("dirichlet", "metropolis")) {
    a <- suppressWarnings(fit_mixture(y, mu_init = mu, method = method, n_iter = 300,
                                      proposal_sd = prop, seed = 20, chains = 2,
                                      scale = "sd", start = "mu_init"))
    b <- suppressWarnings(fit_mixture(z, mu_init = (mu - center) / scale, method = method,
                                      n_iter = 300, proposal_sd = prop / scale,
                                      seed = 20, chains = 2, standardize = FALSE,
                                      start = "mu_init"))
    # The same chains ran on the same numbers.
    expect_identical(a$probs, b$probs)
    ca <- a$components
    cb <- b$components
    for (col in c("mean", "group_mean", "min", "max", "mode")) {
      expect_equal(ca[[col]], cb[[col]] * scale + center, label = paste(method, col))
    }
    expect_equal(ca$sd, cb$sd * scale)
    expect_equal(ca$weight, cb$weight)
    expect_equal(a$draws[, , "sd[2]"], b$draws[, , "sd[2]"] * scale)
    expect_equal(a$draws[, , "mean[1]"], b$draws[, , "mean[1]"] * scale + center)
    if (method == "dirichlet") {
      expect_equal(as.numeric(logLik(a)), as.numeric(logLik(b)) - length(y) * log(scale))
    }
    expect_equal(predict(a, c(90, 150), type = "density"),
                 predict(b, (c(90, 150) - center) / scale, type = "density") / scale)
    expect_equal(a$pointwise$log_mean_density,
                 b$pointwise$log_mean_density - log(scale))
  }
})
