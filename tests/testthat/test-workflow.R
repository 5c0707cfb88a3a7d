# The Bayesian workflow on a fit: posterior and coda take its draws, loo,
# rstantools and bayesplot its pointwise log-likelihood and replicated
# data, and predict() its averaged probabilities and predictive density.

# Unequal weights, so that a fault swapping weights or components shows.
workflow_y <- local({
  set.seed(41)
  c(rnorm(45, 0, 1), rnorm(15, 5, 0.8))
})
workflow_fits <- lapply(
  c(dirichlet = "dirichlet", marginal = "marginal", metropolis = "metropolis"),
  function(m) suppressWarnings(fit_mixture(workflow_y, k = 2, n_iter = 300, chains = 2,
                                           cores = 1, seed = 42, method = m)))

test_that("posterior and coda take a fit of every sampler", {
  skip_if_not_installed("coda")
  vars <- c("weight[1]", "weight[2]", "mean[1]", "mean[2]", "sd[1]", "sd[2]",
            "log_lik", "non_empty")
  for (fit in workflow_fits) {
    s <- posterior::summarise_draws(fit)
    expect_identical(s$variable, vars)
    expect_identical(posterior::ndraws(fit), 450L)
    expect_identical(posterior::variables(fit), vars)
    expect_identical(dim(posterior::as_draws_matrix(fit)), c(450L, 8L))
    expect_s3_class(posterior::as_draws(fit), "draws_array")
    expect_s3_class(posterior::as_draws_list(fit), "draws_list")
    expect_s3_class(posterior::as_draws_rvars(fit), "draws_rvars")
    expect_identical(posterior::nchains(posterior::as_draws_df(fit)), 2L)
    # The multivariate statistic (gelman.diag()'s default) needs draws
    # whose covariance is not singular.
    mc <- coda::as.mcmc.list(fit)
    expect_identical(coda::varnames(mc), vars[-c(2, 8)])
    expect_true(is.finite(coda::gelman.diag(mc)$mpsrf))
  }
  # A variable constant within each chain (as a Metropolis-Hastings fit's
  # standard deviation can be between refreshes) is left out too.
  fit <- workflow_fits$metropolis
  fit$draws[, 1, "sd[1]"] <- 0.9
  fit$draws[, 2, "sd[1]"] <- 1.1
  mc <- coda::as.mcmc.list(fit)
  expect_false("sd[1]" %in% coda::varnames(mc))
  expect_true(is.finite(coda::gelman.diag(mc)$mpsrf))
  expect_error(coda::as.mcmc.list(fit, all_variables = NA), "`all_variables` must be",
               class = "vantorel_error_value")
})

test_that("the ecosystem's calls give the right shapes; a Metropolis-Hastings fit is refused", {
  skip_if_not_installed("loo")
  skip_if_not_installed("rstantools")
  skip_if_not_installed("bayesplot")
  n <- length(workflow_y)
  calls <- list(
    log_lik = list(function(f) rstantools::log_lik(f), function(r) expect_identical(dim(r), c(450L, n))),
    loo = list(function(f) suppressWarnings(loo::loo(f)), function(r) expect_s3_class(r, "psis_loo")),
    waic = list(function(f) suppressWarnings(loo::waic(f)), function(r) expect_s3_class(r, "waic")),
    predict = list(function(f) rstantools::posterior_predict(f, ndraws = 7),
                   function(r) expect_identical(dim(r), c(7L, n))),
    epred = list(function(f) rstantools::posterior_epred(f),
                 function(r) expect_identical(dim(r), c(450L, n))),
    simulate = list(function(f) simulate(f, nsim = 3),
                    function(r) expect_identical(names(r), c("sim_1", "sim_2", "sim_3"))),
    pp_check = list(function(f) bayesplot::pp_check(f), function(r) expect_s3_class(r, "ggplot")),
    pp_stat = list(function(f) suppressMessages(bayesplot::pp_check(f, type = "stat", stat = "sd")),
                   function(r) expect_s3_class(r, "ggplot"))
  )
  for (name in names(calls)) {
    for (m in c("dirichlet", "marginal")) {
      calls[[name]][[2]](calls[[name]][[1]](workflow_fits[[m]]))
    }
    expect_error(calls[[name]][[1]](workflow_fits$metropolis),
                 "not such draws.*method = \"marginal\"",
                 class = "vantorel_error_unsupported", label = name)
  }
})

test_that("log_lik() stacks the chains in order, and the fit's WAIC is loo's", {
  skip_if_not_installed("loo")
  skip_if_not_installed("rstantools")
  for (fit in workflow_fits[c("dirichlet", "marginal")]) {
    ll <- rstantools::log_lik(fit)
    # Draw 10 of chain 2 is row 225 + 10.
    d <- fit$draws[10, 2, ]
    by_hand <- log(d[["weight[1]"]] * dnorm(fit$y, d[["mean[1]"]], d[["sd[1]"]]) +
                     d[["weight[2]"]] * dnorm(fit$y, d[["mean[2]"]], d[["sd[2]"]]))
    expect_equal(ll[235, ], by_hand)
    expect_equal(rowSums(ll), as.vector(fit$draws[, , "log_lik"]))

    own <- Vantorel:::waic_from_pointwise(fit$pointwise)
    theirs <- suppressWarnings(loo::waic(ll))$estimates
    expect_equal(own[["elpd"]], theirs["elpd_waic", "Estimate"])
    expect_equal(own[["p_waic"]], theirs["p_waic", "Estimate"])
    expect_equal(own[["waic"]], theirs["waic", "Estimate"])
    expect_equal(own[["se"]], theirs["waic", "SE"])
    # p_waic is a sum over the observations of a variance with divisor S - 1.
    expect_equal(own[["p_waic"]], sum(apply(ll, 2, var)))
  }
  cmp <- loo::loo_compare(suppressWarnings(loo::loo(workflow_fits$dirichlet)),
                          suppressWarnings(loo::loo(workflow_fits$marginal)))
  expect_s3_class(cmp, "compare.loo")
  expect_identical(nrow(cmp), 2L)
})

test_that("replicated data follow the draws' weights and R's seed", {
  skip_if_not_installed("rstantools")
  # Components so far apart that each value shows which one it came from.
  draws <- list(weights = matrix(c(0.2, 0.8), 4000, 2, byrow = TRUE),
                means = matrix(c(-100, 100), 4000, 2, byrow = TRUE),
                sds = matrix(c(1, 2), 4000, 2, byrow = TRUE))
  set.seed(43)
  rep <- Vantorel:::replicate_data(draws, seq_len(4000), 5)
  expect_equal(mean(rep > 0), 0.8, tolerance = 0.03)
  expect_equal(sd(rep[rep > 0]), 2, tolerance = 0.05)

  fit <- workflow_fits$dirichlet
  set.seed(1)
  a <- rstantools::posterior_predict(fit, ndraws = 20)
  set.seed(1)
  expect_identical(rstantools::posterior_predict(fit, ndraws = 20), a)
  expect_false(identical(rstantools::posterior_predict(fit, ndraws = 20), a))
  expect_error(rstantools::posterior_predict(fit, ndraws = 451), "`ndraws` must be",
               class = "vantorel_error_value")
  ep <- rstantools::posterior_epred(fit)
  expect_equal(ep[, 1], ep[, 60])
  w <- fit$draws[, , c("weight[1]", "weight[2]")]
  mu <- fit$draws[, , c("mean[1]", "mean[2]")]
  expect_equal(ep[, 1], as.vector(w[, , 1] * mu[, , 1] + w[, , 2] * mu[, , 2]))

  # simulate(): a given seed reproduces and leaves the caller's stream alone.
  set.seed(2)
  after <- runif(1)
  set.seed(2)
  sims <- simulate(fit, nsim = 500, seed = 9)
  expect_identical(runif(1), after)
  expect_identical(simulate(fit, nsim = 500, seed = 9), sims)
  expect_identical(attr(sims, "seed")[1], 9)
  expect_identical(dim(sims), c(60L, 500L))
  expect_error(simulate(fit, nsim = 0), "`nsim` must be", class = "vantorel_error_value")
  skip_if_not_installed("bayesplot")
  expect_error(bayesplot::pp_check(fit, type = "nope"), "`type` must be the name",
               class = "vantorel_error_value")
})

test_that("predict() gives the fit's own probabilities, the plug-in's for new values, and the averaged density", {
  fit <- workflow_fits$dirichlet
  p <- fit$probs
  colnames(p) <- c("1", "2")
  expect_identical(predict(fit), p)
  expect_identical(predict(fit, type = "class"), fit$groups)
  expect_identical(predict(workflow_fits$metropolis, type = "class"),
                   workflow_fits$metropolis$groups)
  # New values: the weights times the normal densities of coef(), normalised.
  cf <- coef(fit)
  expect_gt(abs(cf[1, "weight"] - cf[2, "weight"]), 0.3)
  x <- c(-1, 2.5, 3, 6)
  terms <- cbind(cf[1, "weight"] * dnorm(x, cf[1, "mean"], cf[1, "sd"]),
                 cf[2, "weight"] * dnorm(x, cf[2, "mean"], cf[2, "sd"]))
  expect_equal(unname(predict(fit, x)), terms / rowSums(terms))

  band <- predict(fit, c(0, NA, 5), type = "density", interval = "credible", level = 0.9)
  expect_identical(colnames(band), c("fit", "lower", "upper"))
  expect_equal(band[, "fit"], predict(fit, c(0, NA, 5), type = "density"))
  expect_true(all(band[-2, "lower"] < band[-2, "fit"] & band[-2, "fit"] < band[-2, "upper"]))
  expect_true(all(is.na(band[2, ])))
  each <- exp(Vantorel:::log_lik.vantorel_fit(fit))  # every draw's density at the data
  expect_equal(predict(fit, fit$y[3], type = "density", interval = "credible")[[1, "upper"]],
               quantile(each[, 3], 0.975, names = FALSE))
  expect_error(predict(fit, type = "density", level = 1), "`level` must be",
               class = "vantorel_error_value")
  expect_error(predict(fit, interval = "credible"), "`interval` must be \"none\"",
               class = "vantorel_error_value")
  expect_error(predict(workflow_fits$metropolis, 1, type = "density", interval = "credible"),
               class = "vantorel_error_unsupported")
})
