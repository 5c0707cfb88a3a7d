# Draws for posterior and coda, the diagnostics in summary(), and the
# warnings: each provoked by a small fixture, none on faithful.

# The package's warnings raised while evaluating expr, named by kind.
fit_warnings <- function(expr) {
  found <- list()
  withCallingHandlers(expr, warning = function(w) {
    kind <- sub("^vantorel_warning_", "",
                grep("^vantorel_warning_", class(w), value = TRUE)[1])
    found[[kind]] <<- conditionMessage(w)
    invokeRestart("muffleWarning")
  })
  found
}

test_that("the draws are accepted by posterior and coda", {
  fit <- suppressWarnings(fit_mixture(faithful$eruptions, k = 2, n_iter = 200,
                                      chains = 3, seed = 12))
  vars <- c("weight[1]", "weight[2]", "mean[1]", "mean[2]", "sd[1]", "sd[2]",
            "log_lik", "non_empty")
  arr <- posterior::as_draws_array(fit)
  expect_s3_class(arr, "draws_array")
  expect_identical(dim(arr), c(150L, 3L, 8L))
  expect_identical(posterior::variables(arr), vars)
  df <- posterior::as_draws_df(fit)
  expect_identical(nrow(df), 450L)
  expect_identical(sort(unique(df$.chain)), 1:3)
  s <- posterior::summarise_draws(arr)
  expect_identical(s$variable, vars)
  # The aligned means are on the data's scale, in increasing order.
  expect_equal(as.double(s$mean[s$variable %in% c("mean[1]", "mean[2]")]), c(2.04, 4.29),
               tolerance = 0.02)
  # summary() shows posterior's own R-hat.
  conv <- fit$diagnostics$convergence
  expect_identical(conv$rhat[conv$variable == "log_lik"],
                   posterior::rhat(posterior::extract_variable_matrix(arr, "log_lik")))

  mc <- coda::as.mcmc.list(fit)
  expect_s3_class(mc, "mcmc.list")
  expect_identical(coda::nchain(mc), 3L)
  # Without the last weight and non_empty, which would make the covariance
  # of the draws singular.
  expect_identical(coda::varnames(mc), vars[-c(2, 8)])
  expect_identical(coda::varnames(coda::as.mcmc.list(fit, all_variables = TRUE)), vars)
  expect_identical(stats::start(mc), 51)
  expect_silent(coda::gelman.diag(mc[, c("log_lik", "mean[1]")]))
})

test_that("summary reports R-hat, ESS, agreement and switching; a constant trace agrees", {
  fit <- suppressWarnings(fit_mixture(faithful$eruptions, k = 2, n_iter = 200,
                                      chains = 2, seed = 13))
  conv <- fit$diagnostics$convergence
  expect_true(conv$constant[conv$variable == "non_empty"])
  expect_true(is.na(conv$rhat[conv$variable == "non_empty"]))
  out <- capture.output(print(summary(fit)))
  expect_true(any(grepl("^ +log_lik +[01]\\.[0-9]{3} +[0-9]+ +[0-9]+$", out)))
  expect_true(any(grepl("Constant in every draw of every chain (so the chains agree): non_empty",
                        out, fixed = TRUE)))
  expect_true(any(grepl("every chain assigns 100% of the observations alike", out,
                        fixed = TRUE)))
  expect_true(any(grepl("Label switching: components changed order 0 times", out,
                        fixed = TRUE)))
  mh <- suppressWarnings(fit_mixture(faithful$eruptions, k = 2, n_iter = 200,
                                     chains = 2, seed = 13, method = "metropolis"))
  expect_output(print(summary(mh)), "a factor exp\\(-0.01\\) for each other observation")
})

test_that("well-behaved data fit without any warning", {
  expect_silent(fit <- fit_mixture(faithful$eruptions, k = 2, seed = 14))
  expect_identical(fit$settings$chains, 4L)
})

test_that("each warning is raised by a fixture built to provoke it", {
  set.seed(15)
  # Few enough values that two components for them cross in every run, not
  # only in runs that happen to start them on either side.
  one_group <- rnorm(20)
  two_groups <- c(rnorm(10, -3), rnorm(10, 3))
  cases <- list(
    # Short chains of a mean that hardly moves, from different labels.
    chains_disagree = function() fit_mixture(c(rnorm(30, -2), rnorm(30, 2)),
      mu_init = c(-2, 2), n_iter = 40, burnin = 5, proposal_sd = 0.001,
      seed = 2, chains = 4),
    # Two components for one group: their means cross again and again.
    label_switching = function() fit_mixture(one_group, k = 2, n_iter = 400,
                                             seed = 1, chains = 2, scale = "sd"),
    # Five components for two groups, with a prior that keeps them empty.
    empty_components = function() fit_mixture(two_groups, k = 5, alpha = 0.05,
                                              n_iter = 400, seed = 1, chains = 2),
    # 50 draws per chain.
    low_ess = function() fit_mixture(faithful$eruptions, k = 2, n_iter = 60,
                                     seed = 1, chains = 2),
    # Overlapping groups of unequal size pulled together by the penalty
    # (4 of 70 observations moved, from chains started at the prior centres).
    metropolis_penalty = function() fit_mixture(precip, k = 2, n_iter = 1000,
      method = "metropolis", seed = 1, chains = 2, start = "mu_init")
  )
  for (kind in names(cases)) {
    found <- fit_warnings(cases[[kind]]())
    expect_true(kind %in% names(found), label = kind)
  }
  # Each warning says what to do.
  expect_match(fit_warnings(cases$metropolis_penalty())$metropolis_penalty,
               "Use method = \"dirichlet\"", fixed = TRUE)
  expect_match(fit_warnings(cases$empty_components())$empty_components,
               "Fit a smaller `k`", fixed = TRUE)
})

test_that("the switching rate counts every kept iteration, whatever the thinning", {
  # Two components for one group: their means cross again and again. The
  # chains are the same at every `thin`; only the recorded draws thin out.
  set.seed(15)
  one_group <- rnorm(20)
  switching <- function(thin) {
    fit <- suppressWarnings(fit_mixture(one_group, k = 2, n_iter = 400, burnin = 100,
                                        seed = 1, chains = 2, scale = "sd", thin = thin))
    fit$diagnostics$switching
  }
  every <- switching(1)
  expect_gt(sum(every$reorderings), 0)
  expect_equal(every$rate, every$reorderings / 300)
  expect_identical(switching(4), every)
})

test_that("the penalty measure is small where the groups follow the data, in any unit", {
  fit <- suppressWarnings(fit_mixture(faithful$eruptions, k = 2, n_iter = 400,
                                      method = "metropolis", seed = 16, chains = 2))
  expect_lt(fit$diagnostics$penalty_moved, 0.02)
  # The refit keeps the sampler's floor on the sds in the unit of the
  # priors, so the same data in hundredths move as many eruptions, and warn
  # as little.
  small <- NULL
  found <- fit_warnings(small <- fit_mixture(0.01 * faithful$eruptions, k = 2, n_iter = 400,
                                             method = "metropolis", seed = 16, chains = 2))
  expect_false("metropolis_penalty" %in% names(found))
  expect_equal(small$diagnostics$penalty_moved, fit$diagnostics$penalty_moved)
  expect_true(is.na(suppressWarnings(
    fit_mixture(faithful$eruptions, k = 2, n_iter = 100, chains = 1, seed = 16)
  )$diagnostics$penalty_moved))
})
