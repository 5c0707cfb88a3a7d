# The marginal sampler (labels summed out) through fit_mixture(): the same
# posterior as the Dirichlet sampler, the same fit whatever the chunks and
# threads, pinned numbers, and its refusals.

planted_three <- function() {
  set.seed(3)
  c(rnorm(100, -3, 0.5), rnorm(100, 0, 0.5), rnorm(100, 3, 0.5))
}

# Posterior means and their Monte Carlo standard errors of the weights,
# means and sds of a fit's recorded draws.
posterior_means <- function(fit) {
  draws <- posterior::as_draws_array(fit$draws)
  vars <- grep("^(weight|mean|sd)\\[", posterior::variables(draws), value = TRUE)
  data.frame(
    variable = vars,
    mean = vapply(vars, function(v) mean(posterior::extract_variable_matrix(draws, v)), 1),
    mcse = vapply(vars, function(v) posterior::mcse_mean(
      posterior::extract_variable_matrix(draws, v)), 1))
}

test_that("the marginal and Dirichlet samplers agree on the posterior", {
  skip_if_not_installed("posterior")
  cases <- list(
    faithful = list(y = faithful$eruptions, k = 2),
    planted = list(y = planted_three(), k = 3))
  for (name in names(cases)) {
    case <- cases[[name]]
    marginal <- fit_mixture(case$y, k = case$k, method = "marginal", seed = 11,
                            cores = 2)
    dirichlet <- fit_mixture(case$y, k = case$k, seed = 12, cores = 2)
    a <- posterior_means(marginal)
    b <- posterior_means(dirichlet)
    # Independent runs differ by about sqrt(mcse_a^2 + mcse_b^2); four of
    # those is far beyond chance for 3k - 1 + 1 quantities.
    bound <- 4 * sqrt(a$mcse^2 + b$mcse^2)
    expect(all(abs(a$mean - b$mean) < bound), sprintf(
      "%s: %s differ by %s, beyond %s", name,
      paste(a$variable, collapse = " "),
      paste(signif(abs(a$mean - b$mean), 3), collapse = " "),
      paste(signif(bound, 3), collapse = " ")))
    # Sanity of the tolerance itself: a few hundredths at most.
    expect_lt(max(bound), 0.05)
    expect_identical(marginal$groups, dirichlet$groups)
  }
})

test_that("a marginal fit is the same for any chunk size and number of threads", {
  y <- planted_three()
  fit <- function(cores, chunk) {
    old <- options(vantorel.chunk = chunk)
    on.exit(options(old), add = TRUE)
    f <- fit_mixture(y, k = 3, method = "marginal", n_iter = 120, burnin = 40,
                     chains = 3, seed = 5, cores = cores)
    f[setdiff(names(f), c("timing", "call"))]
  }
  whole <- suppressWarnings(fit(1, NULL))
  expect_identical(suppressWarnings(fit(2, 7)), whole)
  expect_identical(suppressWarnings(fit(2, 120)), whole)
  expect_identical(suppressWarnings(fit(1, 1)), whole)
})

test_that("a short marginal fit keeps its numbers", {
  fit <- suppressWarnings(fit_mixture(faithful$eruptions, k = 2,
                                      method = "marginal", n_iter = 200,
                                      chains = 2, seed = 42, cores = 1))
  # Weights, means and sds of the two components.
  expect_equal(as.vector(coef(fit)), c(
    0.35266596935968175, 0.64733403064031803, 2.0162430192515508,
    4.2764968144627913, 0.23874773610529587, 0.43065009573593099),
    tolerance = 1e-12)
  expect_equal(unname(fit$draws[c(1, 100, 150), 2, "mean[2]"]),
               c(4.2423434275257108, 4.2673918663608212, 4.2705811298898277),
               tolerance = 1e-12)
  expect_equal(sum(fit$pointwise$log_mean_density), -275.99010810383157,
               tolerance = 1e-12)
  expect_identical(fit$chains$done, c(200L, 200L))
})

test_that("a marginal fit has every output of a fit", {
  fit <- suppressWarnings(fit_mixture(faithful$eruptions, k = 2,
                                      method = "marginal", n_iter = 200,
                                      chains = 2, seed = 42, cores = 1))
  expect_identical(dim(fit$draws), c(150L, 2L, 8L))
  expect_true(all(is.finite(fit$draws)))
  expect_equal(rowSums(fit$probs), rep(1, 272))
  expect_identical(fit$groups, max.col(fit$probs, ties.method = "first"))
  expect_true(all(is.finite(as.matrix(fit$components[, c("weight", "mean", "sd")]))))
  expect_identical(fit$settings$prior, mixture_prior())
  expect_true(is.na(fit$settings$proposal_sd))
  expect_s3_class(summary(fit), "summary.vantorel_fit")
  expect_output(print(summary(fit)), "marginal sampler")
  expect_output(print(fit), "sd >= 0.1 (", fixed = TRUE)
  expect_output(print(summary(fit)), "Prior: weights ~ Dirichlet(1)", fixed = TRUE)
  expect_equal(dim(predict(fit, newdata = c(2, 4.5))), c(2L, 2L))
  expect_equal(prior_summary(fit)$mean_centres, fit$mu_init)
  expect_error(continue_fit(fit), class = "vantorel_error_unsupported")
})

test_that("a component collapsing onto tied values is a warning naming it", {
  set.seed(4)
  y <- c(rnorm(200), rep(4, 3))
  warned <- list()
  fit <- withCallingHandlers(
    fit_mixture(y, mu_init = c(0, 4), method = "marginal", n_iter = 100,
                chains = 2, seed = 1, cores = 1,
                prior = mixture_prior(precision_rate = 1e-4)),
    warning = function(w) {
      warned[[length(warned) + 1L]] <<- w
      invokeRestart("muffleWarning")
    })
  notes <- Filter(function(w) inherits(w, "vantorel_warning_marginal_note"), warned)
  expect_length(notes, 1L)
  expect_match(conditionMessage(notes[[1]]), "^Component 2, in chains 1, 2: has collapsed")
  expect_identical(fit$chains$notes$component, c(2L, 2L))
  # Advice of longer chains points to continue_fit(), as for the others.
  expect_gt(length(warned), length(notes))
  said <- vapply(warned, conditionMessage, "")
  expect_true(all(grepl("continue_fit", said[grepl("longer chains", said)])))
  expect_true(all(is.finite(unlist(coef(fit)))))
})

test_that("mixture_prior() checks its arguments", {
  bad <- list(
    list(mean_sd = 0, "mean_sd"), list(mean_sd = "1", "mean_sd"),
    list(precision_shape = -1, "precision_shape"),
    list(precision_rate = Inf, "precision_rate"),
    list(sd_floor = -0.1, "sd_floor"), list(sd_floor = NA, "sd_floor"),
    list(alpha = c(1, 2), "alpha"), list(mean_centres = c(0, NA), "mean_centres"),
    list(mean_centres = "a", "mean_centres"))
  for (case in bad) {
    name <- case[[2]]
    args <- case[1]
    expect_error(do.call(mixture_prior, args), class = "vantorel_error",
                 regexp = paste0("`", name, "`"))
  }
  expect_identical(mixture_prior(sd_floor = 0)$sd_floor, 0)
  expect_output(print(mixture_prior(mean_sd = 2)), "N(centre, 2^2)", fixed = TRUE)
})

test_that("fit_mixture() refuses a prior it cannot use", {
  y <- faithful$eruptions
  expect_error(fit_mixture(y, k = 2, method = "dirichlet",
                           prior = mixture_prior(alpha = 2)),
               class = "vantorel_error_unsupported", regexp = "`prior`")
  expect_error(fit_mixture(y, k = 2, method = "metropolis",
                           prior = mixture_prior(mean_sd = 2)),
               class = "vantorel_error_unsupported", regexp = "`prior`")
  expect_error(fit_mixture(y, k = 2, method = "marginal", prior = list(alpha = 1)),
               class = "vantorel_error_type", regexp = "`prior`")
  expect_error(fit_mixture(y, k = 2, method = "marginal",
                           prior = mixture_prior(mean_centres = c(1, 2, 3))),
               class = "vantorel_error_value", regexp = "mean_centres")
  # The default prior, given, is accepted by every sampler.
  expect_no_error(suppressWarnings(fit_mixture(
    y, k = 2, n_iter = 20, chains = 1, prior = mixture_prior())))
})

test_that("the marginal chain routine converts strictly and refuses bad chains", {
  new <- Vantorel:::vt_marginal_chain_new
  y <- c(-2, -1.5, -1, 1, 1.5, 2)
  args <- list(y = y, mu_init = c(-1, 1), start_weights = c(0.5, 0.5),
               start_means = c(-1, 1), start_sds = c(1, 1), n_iter = 20L,
               warmup = 5L, seed = 1L, thin = 1L, pointwise = TRUE,
               align = TRUE, mean_sd = 1, precision_shape = 3,
               precision_rate = 1, sd_floor = 0.1, alpha = 1)
  call <- function(...) {
    a <- args
    a[names(list(...))] <- list(...)
    do.call(new, unname(a))
  }
  bad <- list(
    list(n_iter = 20.5, "type|value", "n_iter"),
    list(warmup = 21L, "value", "warmup"),
    list(seed = NA_integer_, "value", "seed"),
    list(pointwise = NA, "type|value", "pointwise"),
    list(y = 1:6, "type", "y"),
    list(start_means = c(-1, 1, 2), "value", "start_means"),
    list(start_sds = c(1, 0.05), "value", "sd"),
    list(start_weights = c(0.5, 0.6), "value", "weight"),
    list(sd_floor = -1, "value", "sd_floor"),
    list(mean_sd = 0, "value", "mean_sd"),
    list(mu_init = c(-1, 1e200), "value", "unit scale"))
  for (case in bad) {
    err <- tryCatch(do.call(call, case[1]), error = identity)
    expect_s3_class(err, "vantorel_error")
    expect_match(class(err)[1], paste0("vantorel_error_(", case[[2]], ")"))
    expect_match(conditionMessage(err), case[[3]])
  }

  chain <- call()
  expect_identical(Vantorel:::vt_chain_advance(list(chain), 30L, 1L), 20L)
  expect_identical(Vantorel:::vt_chain_progress(list(chain)),
                   list(done = 20L, n_iter = 20L))
  expect_identical(Vantorel:::vt_chain_records(chain)$trace$iteration, 5:19)
  expect_identical(Vantorel:::vt_chain_export(chain)$done, 20L)
  # A chain gone with its session, and a pointer that is not a chain.
  gone <- unserialize(serialize(chain, NULL))
  expect_error(Vantorel:::vt_chain_advance(list(gone), 1L, 1L),
               class = "vantorel_error_value", regexp = "no longer exists")
  foreign <- getNativeSymbolInfo("_Vantorel_vt_chain_new")$address
  expect_error(Vantorel:::vt_chain_records(foreign),
               class = "vantorel_error_type")
  # Chains of another sampler are not chains of the same fit.
  other <- Vantorel:::vt_chain_new(y, c(-1, 1), "dirichlet", 20L, 5L, 0.5, 1,
                                   1L, 2L, 1L, TRUE, TRUE)
  Vantorel:::vt_chain_advance(list(other), 20L, 1L)
  expect_error(Vantorel:::vt_chains_pool(list(chain, other),
                                         matrix(1:2, 2, 2, byrow = TRUE)),
               class = "vantorel_error_value", regexp = "one fit")
})
