# select_k() and fit_mixtures(): the choice of k on data whose answer is
# known, identical results whatever future plan runs the fits, and a
# failing series that does not take the others down.

# Everything of a fit but what depends on the machine or the process.
comparable <- function(fit) {
  fit$timing <- NULL
  fit
}

# Everything of a fit and of its refit from the stored call that both have:
# a refit is not compact and raises its warnings rather than keeping them.
repeatable <- function(fit) {
  fit <- comparable(fit)
  fit$chains$state <- NULL
  fit$warnings <- NULL
  fit
}

test_that("select_k() chooses the number of groups the data have", {
  skip_on_cran()
  set.seed(2)
  cases <- list(
    # Planted groups: faithful's eruptions, once the case for two, fit a
    # third component on the shoulder of the short group as well as two
    # once the starts find its best modes, so their answer is not known.
    list(y = c(rnorm(150, 0), rnorm(150, 5)), k = 2L),
    list(y = c(rnorm(100, 0), rnorm(100, 6), rnorm(100, 12)), k = 3L),
    list(y = rnorm(200), k = 1L)
  )
  for (case in cases) {
    set.seed(5)
    sel <- select_k(case$y, k = 1:4, cores = 2)
    expect_identical(sel$chosen, case$k)
    expect_identical(sel$best$k, case$k)
    expect_identical(sel$table$chosen, sel$table$k == case$k)
  }
})

test_that("select_k() finds a small group by the paired differences", {
  skip_on_cran()
  cases <- list(
    # A fifth of the data on the shoulder of the rest: the second component
    # gains less WAIC than the standard error of either fit's WAIC, but
    # over twice that of the paired difference.
    list(seed = 2, y = function() c(rnorm(240), rnorm(60, 2.5)), k = 1:3,
         chosen = 2L, shared_se_misses = TRUE),
    list(seed = 1, y = function() c(rnorm(255), rnorm(45, 3.5)), k = 1:3,
         chosen = 2L, shared_se_misses = FALSE),
    list(seed = 1, y = function() c(rnorm(150), rnorm(100, 4), rnorm(50, 8)),
         k = 1:4, chosen = 3L, shared_se_misses = FALSE)
  )
  for (case in cases) {
    set.seed(case$seed)
    y <- case$y()
    set.seed(5)
    sel <- select_k(y, k = case$k, n_iter = 1000, chains = 2, cores = 1)
    tab <- sel$table
    expect_identical(sel$chosen, case$chosen)
    best <- which.min(tab$waic)
    expect_identical(tab$elpd_diff[best], 0)
    expect_true(all(tab$elpd_diff <= 0 & tab$se_diff >= 0))
    if (case$shared_se_misses) {
      expect_lt(tab$waic[1] - tab$waic[best], tab$se[best])
      expect_gt(tab$elpd_diff[2] - tab$elpd_diff[1], 2 * tab$se_diff[1])
    }
  }
  printed <- capture.output(print(sel))
  expect_match(printed[3], "elpd_diff +se_diff")
})

test_that("the choice pairs the fits' pointwise elpd", {
  # Observations differ far more in how well every fit predicts them than
  # the fits differ: the second column beats the first at every observation,
  # and the third ties with the second.
  n <- 200
  i <- seq_len(n)
  shared <- 3 * qnorm(ppoints(n))
  elpd <- cbind(shared, shared + 0.1 + 0.05 * sin(i),
                shared + 0.102 + 0.05 * sin(i) + 0.05 * cos(i), NA)
  diffs <- Vantorel:::elpd_differences(elpd)
  d <- elpd[, 1:3] - elpd[, 3]
  expect_equal(diffs$elpd_diff, unname(c(colSums(d), NA)))
  expect_equal(diffs$se_diff, unname(c(sqrt(n * apply(d, 2, var)), NA)))
  expect_identical(Vantorel:::choose_row(diffs, "one_se"), 2L)
  expect_identical(Vantorel:::choose_row(diffs, "min"), 3L)
  # The standard error of the best fit's WAIC, or of each fit's own, would
  # keep the first.
  waic <- -2 * colSums(elpd[, 1:3])
  se <- 2 * sqrt(n * apply(elpd[, 1:3], 2, var))
  expect_lt(waic[1], waic[3] + se[3])
  expect_lt(waic[1] - se[1], waic[3])
  # Fits without draws are left out; with none, the first row.
  expect_identical(Vantorel:::choose_row(Vantorel:::elpd_differences(elpd[, 4:1]), "one_se"), 2L)
  none <- Vantorel:::elpd_differences(elpd[, c(4, 4)])
  expect_identical(Vantorel:::choose_row(none, "one_se"), 1L)
})

test_that("select_k() refuses the Metropolis-Hastings sampler", {
  y <- c(rnorm(30), rnorm(30, 5))
  for (method in c("metropolis", "metro")) {
    expect_error(select_k(y, k = 1:2, method = method, n_iter = 200),
                 "not a posterior", class = "vantorel_error_unsupported")
  }
  expect_error(select_k(y, k = 1:2, method = "gibbs"), class = "vantorel_error_value")
})

test_that("select_k() on the galaxies chooses 3 to 6 and notes odd fits", {
  skip_on_cran()
  skip_if_not_installed("MASS")
  set.seed(7)
  sel <- select_k(MASS::galaxies, k = 1:6, cores = 2)
  expect_gte(sel$chosen, 3L)
  expect_lte(sel$chosen, 6L)
  expect_named(sel$fits, as.character(1:6))
  # Every fit's table row has its criteria, the non-empty components and a
  # note for empty or duplicate components and warnings.
  tab <- sel$table
  expect_true(all(is.finite(tab$waic) & is.finite(tab$se)))
  expect_true(all(tab$non_empty_q05 <= tab$non_empty_mode &
                    tab$non_empty_mode <= tab$non_empty_q95))
  printed <- capture.output(print(sel))
  odd <- tab$empty > 0 | tab$duplicates > 0 | tab$warned
  expect_identical(sum(grepl("[0-9] empty|duplicate|warned", printed)), sum(odd))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_invisible(plot(sel))
})

test_that("WAIC agrees with loo's from the same draws, and k = 1 fits", {
  skip_if_not_installed("loo")
  set.seed(3)
  y <- c(rnorm(60, 0), rnorm(40, 5))
  sel <- select_k(y, k = 1:2, n_iter = 400, chains = 2, cores = 1, loo = TRUE)
  fit <- sel$fits[["2"]]
  draws <- Vantorel:::fit_trace_draws(fit)
  ll <- Vantorel:::pointwise_log_lik(fit$y, draws)
  expect_equal(sel$table$waic[2], suppressWarnings(loo::waic(ll))$estimates["waic", 1],
               tolerance = 1e-8)
  expect_equal(sel$table$se[2], suppressWarnings(loo::waic(ll))$estimates["waic", 2],
               tolerance = 1e-6)
  expect_true(is.finite(sel$table$looic[2]))
  expect_identical(sel$fits[["1"]]$k, 1L)
  expect_identical(unique(sel$fits[["1"]]$groups), 1L)
  expect_error(select_k(y, k = c(0, 2)), class = "vantorel_error_value")
  expect_error(select_k(y, k = 2, mu_init = c(0, 5)), class = "vantorel_error_value")
})

test_that("fits are identical under every plan, and a bad series is named", {
  skip_on_cran()
  skip_if_not_installed("future")
  set.seed(4)
  series <- list(a = c(rnorm(50), rnorm(30, 5)), b = c(rnorm(40), rnorm(40, 4)),
                 bad = c(1, NA, 3), d = rnorm(60, 10))
  run <- function() {
    set.seed(9)
    list(fits = fit_mixtures(series, k = 2, n_iter = 300, chains = 2, cores = 1),
         sel = select_k(series$a, k = 1:3, n_iter = 300, chains = 2, cores = 1))
  }
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  sequential <- run()
  future::plan(future::multisession, workers = 2)
  parallel <- run()
  future::plan(future::sequential)

  for (name in c("a", "b", "d")) {
    expect_identical(comparable(parallel$fits[[name]]),
                     comparable(sequential$fits[[name]]))
  }
  expect_identical(lapply(parallel$sel$fits, comparable),
                   lapply(sequential$sel$fits, comparable))
  expect_identical(parallel$sel$table, sequential$sel$table)

  # The bad series failed alone, with its name; the others are fits.
  fits <- sequential$fits
  expect_s3_class(fits$bad, "vantorel_series_error")
  expect_match(conditionMessage(fits$bad), "^series bad: `y` must not contain NA")
  expect_named(failed(fits), "bad")
  expect_true(all(vapply(fits[c("a", "b", "d")], inherits, TRUE, "vantorel_fit")))
  expect_output(print(fits), "3 series fitted, 1 failed")
  # Compact fits: no chain states.
  expect_null(fits$a$chains$state)
})

test_that("each future of fit_mixtures() carries its own series, not the others", {
  skip_if_not_installed("future")
  # A plan that runs each future here, as `sequential` does, after noting
  # the serialized size of the globals the future is given.
  carried <- numeric()
  noting <- function(..., envir = parent.frame()) {
    globals <- list(...)$globals
    carried <<- c(carried, sum(vapply(globals, function(g) length(serialize(g, NULL)), 0)))
    future::sequential(..., envir = envir)
  }
  class(noting) <- class(future::sequential)
  old <- future::plan(noting)
  on.exit(future::plan(old), add = TRUE)
  # Series of 400 kB that fail at once, on their missing value.
  series <- function(m) rep(list(c(NA, as.double(seq_len(5e4)))), m)
  beyond_the_series <- function(m) {
    carried <<- numeric()
    fit_mixtures(series(m), k = 2)
    if (length(carried) == 0L) skip("future does not show the globals to the plan")
    sum(carried) - length(serialize(series(m), NULL))
  }
  expect_lt(beyond_the_series(8), beyond_the_series(2) + 1e4)
})

test_that("fits run through future.batchtools' local backend", {
  skip_on_cran()
  skip_if_not_installed("future.batchtools")
  set.seed(4)
  series <- list(a = c(rnorm(30), rnorm(20, 5)), b = c(rnorm(25), rnorm(25, 4)))
  set.seed(9)
  expected <- fit_mixtures(series, k = 2, n_iter = 200, chains = 2, cores = 1)
  # batchtools keeps its registries under future.cache.path, by default in
  # the working directory; a temporary one leaves the package's tree clean.
  old_options <- options(future.cache.path = file.path(tempdir(), ".future"))
  on.exit(options(old_options), add = TRUE)
  old <- future::plan(future.batchtools::batchtools_local)
  on.exit(future::plan(old), add = TRUE)
  set.seed(9)
  batch <- fit_mixtures(series, k = 2, n_iter = 200, chains = 2, cores = 1)
  expect_identical(lapply(batch, comparable), lapply(expected, comparable))
})

test_that("update() repeats a fit from its stored call", {
  set.seed(11)
  y <- c(rnorm(60), rnorm(40, 4))
  fit <- suppressWarnings(fit_mixture(y, k = 2, n_iter = 300, chains = 2, cores = 1))
  expect_identical(repeatable(suppressWarnings(update(fit))), repeatable(fit))
  longer <- suppressWarnings(update(fit, n_iter = 400))
  expect_identical(longer$settings[c("n_iter", "seed")],
                   list(n_iter = 400L, seed = fit$settings$seed))

  # select_k() fixed the chain length: the call holds the length it ran.
  sel <- select_k(y, k = 1:2, chains = 2, cores = 1, scale = "none")
  expect_named(sel$fits, c("1", "2"))
  expect_identical(sel$best$call$n_iter, Vantorel:::default_chain_iterations(100, sel$chosen))
  expect_identical(sel$best$call$y, quote(y))
  expect_identical(repeatable(suppressWarnings(update(sel$best))), repeatable(sel$best))

  # A series of many, taken from the user's list by name, or by position
  # where it has none.
  by_site <- list(north = y, south = rev(y) + 1)
  fits <- fit_mixtures(by_site, k = 2, n_iter = 300, chains = 2, cores = 1)
  expect_identical(fits$south$call$y, quote(by_site[["south"]]))
  expect_identical(repeatable(suppressWarnings(update(fits$south))), repeatable(fits$south))
  fits <- fit_mixtures(unname(by_site), k = 2, n_iter = 300, chains = 2, cores = 1)
  expect_identical(fits[[2]]$call$y, quote(unname(by_site)[[2L]]))
})
