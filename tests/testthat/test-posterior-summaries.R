# Posterior summaries from the recorded draws (summary, print, tidy), the
# other broom methods, nobs() and residuals(); one-page plots; the print of
# many fits; progress by default.

# A hand-made fit of two components with recorded draws of fixed numbers
# (3 iterations x 2 chains), so that printed output can be snapshotted.
draws_fixture <- function() {
  y <- c(1.0, 1.2, 0.8, 5.0, 5.4, 4.6)
  probs <- rbind(c(0.9, 0.1), c(0.8, 0.2), c(0.95, 0.05),
                 c(0.05, 0.95), c(0.02, 0.98), c(0.2, 0.8))
  groups <- list(group = c(1L, 1L, 1L, 2L, 2L, 2L),
                 confidence = c(0.9, 0.8, 0.95, 0.95, 0.98, 0.8),
                 count = c(3L, 3L), min = c(0.8, 4.6), max = c(1.2, 5.4),
                 mean = c(1, 5), mode = c(0.9, 4.8))
  chains <- list(mean = cbind(c(1.0, 5.0), c(1.0, 5.0)),
                 sd = cbind(c(0.2, 0.3), c(0.2, 0.3)),
                 weight = cbind(c(0.5, 0.5), c(0.5, 0.5)),
                 acceptance = matrix(NA_real_, 2, 2))
  settings <- list(n_iter = 100L, burnin = 20L, proposal_sd = 0.1, alpha = 1,
                   seed = 42L, scale = "none", unit = 1, center = 0, thin = 1L)
  fit <- Vantorel:::new_fit(quote(fit_mixture(y = y, k = 2)), "dirichlet", y,
                            c(1, 5), settings,
                            list(probs = probs, groups = groups, chains = chains))
  names <- c("weight[1]", "weight[2]", "mean[1]", "mean[2]", "sd[1]", "sd[2]",
             "log_lik", "non_empty")
  values <- cbind(c(0.4, 0.5, 0.6, 0.5, 0.45, 0.55), c(0.6, 0.5, 0.4, 0.5, 0.55, 0.45),
                  c(0.9, 1.0, 1.1, 0.95, 1.05, 1.0), c(4.8, 5.0, 5.2, 5.1, 4.9, 5.0),
                  c(0.15, 0.2, 0.25, 0.2, 0.18, 0.22), c(0.3, 0.35, 0.25, 0.3, 0.32, 0.28),
                  rep(-8, 6), rep(2, 6))
  fit$draws <- array(values, c(3L, 2L, 8L),
                     dimnames = list(iteration = NULL, chain = NULL, variable = names))
  fit
}

test_that("tidy() and summary() give the mean, sd and central interval of the draws", {
  set.seed(31)
  y <- c(rnorm(40, -3), rnorm(40, 3))
  fits <- list(
    dirichlet = suppressWarnings(fit_mixture(y, k = 2, n_iter = 300, chains = 2, cores = 1)),
    marginal = suppressWarnings(fit_mixture(y, k = 2, n_iter = 300, chains = 2, cores = 1,
                                            method = "marginal")),
    fixture = draws_fixture())
  for (name in names(fits)) {
    fit <- fits[[name]]
    terms <- c(sprintf("weight[%d]", 1:2), sprintf("mean[%d]", 1:2), sprintf("sd[%d]", 1:2))
    pooled <- matrix(fit$draws[, , terms], ncol = length(terms))
    lower <- apply(pooled, 2, stats::quantile, 0.05, names = FALSE)
    upper <- apply(pooled, 2, stats::quantile, 0.95, names = FALSE)

    td <- tidy(fit, conf.int = TRUE, conf.level = 0.9)
    expect_identical(names(td), c("term", "component", "parameter", "estimate",
                                  "std.error", "conf.low", "conf.high"))
    expect_identical(td$term, terms)
    expect_identical(td$component, rep(1:2, 3))
    expect_equal(td$estimate, unname(colMeans(pooled)), info = name)
    expect_equal(td$std.error, apply(pooled, 2, stats::sd), info = name)
    expect_equal(td$conf.low, lower, info = name)
    expect_equal(td$conf.high, upper, info = name)
    expect_true(all(td$conf.low <= td$estimate & td$estimate <= td$conf.high))
    expect_identical(names(tidy(fit)), names(td)[1:5])

    s <- summary(fit, level = 0.9)
    expect_identical(s$level, 0.9)
    expect_equal(s$draws, nrow(pooled))
    expect_equal(s$parameters, td)
  }
  # A wider level, a wider interval.
  wide <- tidy(fits$dirichlet, conf.int = TRUE, conf.level = 0.99)
  narrow <- tidy(fits$dirichlet, conf.int = TRUE, conf.level = 0.5)
  expect_true(all(wide$conf.low <= narrow$conf.low & wide$conf.high >= narrow$conf.high))
  # With thin = 1 the Dirichlet sampler's coef() are the means of the draws.
  expect_equal(tidy(fits$dirichlet)$estimate, as.vector(coef(fits$dirichlet)))

  for (bad in list(0, 1, NA_real_, "0.9", c(0.5, 0.9))) {
    expect_error(tidy(fits$fixture, conf.int = TRUE, conf.level = bad),
                 "`conf.level` must be a number between 0 and 1", class = "vantorel_error")
    expect_error(summary(fits$fixture, level = bad), "`level` must be",
                 class = "vantorel_error")
  }
  expect_error(tidy(fits$fixture, conf.int = NA), "`conf.int` must be TRUE or FALSE",
               class = "vantorel_error")
})

test_that("print and summary show the posterior sds and intervals compactly", {
  fit <- draws_fixture()
  expect_snapshot({
    print(fit)
    print(fit, level = 0.5)
    summary(fit, level = 0.9)
  })
  expect_error(print(fit, level = 2), "`level` must be", class = "vantorel_error_value")
})

test_that("a Metropolis-Hastings fit gives no posterior sds or intervals", {
  set.seed(32)
  y <- c(rnorm(15, -4), rnorm(15, 4))
  fit <- suppressWarnings(fit_mixture(y, k = 2, method = "metropolis", n_iter = 200,
                                      chains = 2, cores = 1))
  td <- tidy(fit)
  terms <- td$term
  expect_equal(td$estimate, unname(colMeans(matrix(fit$draws[, , terms], ncol = 6))))
  expect_true(all(is.na(td$std.error)))
  expect_error(tidy(fit, conf.int = TRUE), "not draws from a\\s+posterior",
               class = "vantorel_error_unsupported")
  expect_null(summary(fit)$parameters)
  expect_output(print(summary(fit)), "not draws from a\\s+posterior")
  expect_no_match(paste(capture.output(print(fit)), collapse = "\n"), "interval")
})

test_that("glance() gives one row of the fit's criteria and diagnostics", {
  set.seed(33)
  y <- c(rnorm(30, -3), rnorm(30, 3))
  fit <- suppressWarnings(fit_mixture(y, k = 2, n_iter = 300, chains = 2, cores = 1))
  g <- glance(fit)
  expect_identical(names(g), c("nobs", "k", "method", "logLik", "waic", "looic",
                               "max_rhat", "min_ess", "n_iter", "chains", "warned"))
  expect_identical(nrow(g), 1L)
  expect_identical(g$nobs, 60L)
  expect_identical(g$method, "dirichlet")
  expect_equal(g$logLik, as.numeric(logLik(fit)))
  expect_equal(g$waic, Vantorel:::waic_from_pointwise(fit$pointwise)[["waic"]])
  conv <- fit$diagnostics$convergence
  expect_equal(g$max_rhat, max(conv$rhat, na.rm = TRUE))
  expect_equal(g$min_ess, min(conv$ess_bulk, conv$ess_tail, na.rm = TRUE))
  expect_identical(g$chains, 2L)
  if (requireNamespace("loo", quietly = TRUE)) expect_true(is.finite(g$looic))

  # warned: whether the fit raises a warning, also for a fit that kept none.
  raised <- character(0)
  withCallingHandlers(
    fit_mixture(y, k = 2, n_iter = 60, chains = 2, cores = 1, seed = 1),
    warning = function(w) {
      raised <<- c(raised, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  short <- suppressWarnings(fit_mixture(y, k = 2, n_iter = 60, chains = 2, cores = 1,
                                        seed = 1))
  expect_identical(glance(short)$warned, length(raised) > 0L)
  expect_true(glance(short)$warned)
})

test_that("augment() adds the assignments to the data or to new values", {
  set.seed(34)
  y <- c(rnorm(20, -3), rnorm(20, 3))
  fit <- suppressWarnings(fit_mixture(y, k = 2, n_iter = 300, chains = 2, cores = 1))
  a <- augment(fit)
  expect_identical(names(a), c(".value", ".class", ".confidence", ".prob_1", ".prob_2"))
  expect_identical(a$.value, y)
  expect_identical(a$.class, fitted(fit))
  expect_equal(unname(as.matrix(a[c(".prob_1", ".prob_2")])), unname(fit$probs))
  expect_equal(a$.confidence, fit$confidence)

  d <- data.frame(id = seq_along(y), y = y)
  ad <- augment(fit, data = d)
  expect_identical(names(ad)[1:2], c("id", "y"))
  expect_identical(ad$.class, a$.class)
  expect_error(augment(fit, data = d[1:3, ]), "`data` must be the fit's data",
               class = "vantorel_error_value")

  new <- c(-3, NA, 0.2, 3)
  an <- augment(fit, newdata = new)
  p <- predict(fit, newdata = new)
  expect_identical(an$.value, new)
  expect_equal(unname(as.matrix(an[c(".prob_1", ".prob_2")])), unname(p))
  expect_identical(an$.class, predict(fit, newdata = new, type = "class"))
  expect_equal(an$.confidence, apply(p, 1, max))
  # A data frame of new values: the column named as the fit's data.
  andf <- augment(fit, newdata = data.frame(id = 1:4, y = new))
  expect_identical(names(andf)[1:2], c("id", "y"))
  expect_equal(andf$.prob_1, an$.prob_1)
  expect_error(augment(fit, newdata = data.frame(a = 1, b = 2)), "column named `y`",
               class = "vantorel_error_value")
})

test_that("nobs() is n; residuals() is refused with the reason", {
  fit <- draws_fixture()
  expect_identical(nobs(fit), 6L)
  expect_error(residuals(fit), "no fitted value per observation",
               class = "vantorel_error_unsupported")
  expect_error(resid(fit), class = "vantorel_error_unsupported")
})

test_that("plot() draws its panels on one page and restores the layout", {
  fit <- draws_fixture()
  dir <- tempfile("plots")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  pages <- function(...) {
    path <- file.path(dir, paste0(basename(tempfile()), "%03d.png"))
    grDevices::png(path)
    mfrow <- graphics::par("mfrow")
    plot(fit, ...)
    after <- graphics::par("mfrow")
    grDevices::dev.off()
    list(files = length(list.files(dir, pattern = basename(sub("%03d.png", "", path)))),
         restored = identical(mfrow, after))
  }
  for (case in list(list(which = 1:2), list(which = 1), list(which = 2),
                    list(type = "trace"))) {
    drawn <- do.call(pages, case)
    expect_identical(drawn$files, 1L, info = deparse(case))
    expect_true(drawn$restored, info = deparse(case))
  }
  # On a device the user divided, the panels fill its cells: two fits, one page.
  path <- file.path(dir, "split%03d.png")
  grDevices::png(path)
  old <- graphics::par(mfrow = c(2, 2))
  plot(fit)
  plot(fit)
  graphics::par(old)
  grDevices::dev.off()
  expect_length(list.files(dir, pattern = "^split"), 1L)
})

test_that("the print of many fits names the warned fits and each failure once", {
  set.seed(35)
  series <- c(list(bad = c(1, NA, 3), worse = "x"),
              setNames(rep(list(c(rnorm(20, -3), rnorm(20, 3))), 12),
                       sprintf("s%02d", 1:12)))
  fits <- fit_mixtures(series, k = 2, n_iter = 40, chains = 2, cores = 1)
  out <- capture.output(print(fits))
  warned <- names(Filter(function(f) length(f$warnings) > 0L,
                         unclass(fits)[-(1:2)]))
  expect_gt(length(warned), 10L)
  expect_match(out, "^Warned", all = FALSE)
  # Ten named, then how many more.
  named <- grep("^  series s[0-9]+: ", out, value = TRUE)
  expect_length(named, 10L)
  expect_true(all(sub("^  series (s[0-9]+): .*", "\\1", named) %in% warned))
  expect_match(out, sprintf("^  \\.\\.\\. and %d more$", length(warned) - 10L), all = FALSE)
  # The first warning's first sentence.
  first <- fits[[warned[1L]]]$warnings[[1L]]
  expect_true(startsWith(first, sub("^  series s[0-9]+: ", "", named[1L])))
  # Each failure once, and its message once.
  expect_length(grep("must not contain NA", out), 1L)
  expect_length(grep("must be a numeric vector", out), 1L)
  expect_identical(lengths(regmatches(failed(fits), gregexpr("`y` must", failed(fits)))),
                   c(bad = 1L, worse = 1L))
  expect_s3_class(fits$bad$cause, "vantorel_error_value")
})

test_that("progress is shown by default only where the user chose nothing", {
  set.seed(36)
  y <- c(rnorm(30, -3), rnorm(30, 3))
  fit_output <- function() {
    paste(capture.output(
      invisible(suppressWarnings(fit_mixture(y, k = 2, n_iter = 200, chains = 2,
                                             cores = 1))),
      type = "message"), collapse = "\n")
  }
  wanted <- function(...) {
    old <- options(...)
    on.exit(options(old))
    Vantorel:::default_progress_wanted()
  }
  old <- options(vantorel.chunk = 50L, progressr.handlers = NULL, vantorel.progress = NULL)
  on.exit(options(old), add = TRUE)

  # Forced on (as in an interactive session): a text bar.
  expect_true(wanted(vantorel.progress = TRUE))
  options(vantorel.progress = TRUE)
  expect_match(fit_output(), "100%")
  # Not within the user's own with_progress(), nor over a handler they chose.
  expect_false(progressr::with_progress(Vantorel:::default_progress_wanted(),
                                        handlers = list()))
  expect_false(wanted(progressr.handlers = list(progressr::handler_void)))
  options(vantorel.progress = NULL)
  expect_false(wanted(vantorel.progress = FALSE))
  # A batch session (not interactive): nothing unless the user asks.
  skip_if(interactive())
  expect_false(wanted())
  expect_no_match(fit_output(), "%")
})
