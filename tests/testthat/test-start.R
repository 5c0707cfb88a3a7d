# Where the chains start: the best of several EM runs, starting means apart
# from the prior centres (the chain is the samplers' own when they agree),
# each chain's offset from the mode, and the checks of `start`.

# Every value of x within `tolerance` of y.
expect_near <- function(x, y, tolerance) {
  expect_lt(max(abs(x - y)), tolerance)
}

# A large group with two smaller, tighter ones beside each other: EM from
# the k-means partition splits the large group in two and merges the small
# ones, at a log-likelihood far below the true grouping's.
split_merge_data <- function() {
  set.seed(21)
  c(rnorm(600, 0, 1), rnorm(150, 5, 0.5), rnorm(150, 7, 0.5))
}

test_that("the best EM mode beats the k-means start where it splits a group", {
  y <- split_merge_data()
  kmeans_em <- Vantorel:::em_means(y, Vantorel:::default_means(y, 3))
  set.seed(1)
  best <- Vantorel:::best_em_mode(y, 3)
  expect_gt(best$loglik, kmeans_em$loglik + 20)
  expect_near(best$means, c(0, 5, 7), 0.1)
  expect_near(best$weights, c(600, 150, 150) / 900, 0.02)
  # k-means alone stops with two means inside the large group.
  expect_equal(sum(kmeans_em$means < 2.5), 2L)
})

test_that("the best EM mode is found on large data from a subsample", {
  set.seed(2)
  y <- c(rnorm(6e4, 0, 1), rnorm(1.5e4, 5, 0.5), rnorm(1.5e4, 7, 0.5))
  set.seed(3)
  best <- Vantorel:::best_em_mode(y, 3)
  expect_near(best$means, c(0, 5, 7), 0.02)
  expect_near(best$sds, c(1, 0.5, 0.5), 0.02)
})

test_that("EM runs that collapse onto tied values are not chosen", {
  # Half the values tied at 2 and 4, as in recorded durations: a component
  # on the ties alone would have an unbounded likelihood.
  y <- MASS::geyser$duration
  set.seed(4)
  best <- Vantorel:::best_em_mode(y, 3)
  expect_true(all(best$sds > 0.05))
  # mclust's EM (model "V", G = 3) reaches -265.6 on these data.
  density <- vapply(1:3, function(j) best$weights[j] *
                      dnorm(y, best$means[j], best$sds[j]), numeric(length(y)))
  expect_gt(sum(log(rowSums(density))), -266)
  # Fewer distinct values than components leave nothing to run.
  expect_null(Vantorel:::best_em_mode(c(rep(0, 10), rep(1, 10)), 3))
  expect_null(Vantorel:::kmeans_pp_centres(c(1, 1, 2, 2), 3))
})

test_that("a chain started at its prior centres is the chain made without a start", {
  y <- c(-3.1, -2.4, -2.2, -1.9, -1.2, -0.8, -0.3, 0.1, 0.4, 0.6, 1.1, 1.3,
         1.8, 2.2, 2.5, 3.0, 3.4, 4.1)
  mu <- c(1, -2, 3)
  make <- function(method, start = NULL) {
    chain <- Vantorel:::vt_chain_new(y, mu, method, 30L, 10L, 1, 1, 6L, 4L,
                                     2L, TRUE, TRUE, start)
    Vantorel:::vt_chain_advance(list(chain), 30L, 1L)
    chain
  }
  for (method in c("metropolis", "dirichlet")) {
    plain <- make(method)
    same <- make(method, mu)
    expect_identical(Vantorel:::vt_chain_export(same),
                     Vantorel:::vt_chain_export(plain), info = method)
    expect_identical(Vantorel:::vt_chain_result(same),
                     Vantorel:::vt_chain_result(plain), info = method)
    moved <- make(method, mu + 2)
    state <- Vantorel:::vt_chain_export(moved)
    # The priors stay centred on mu_init; only the run differs.
    expect_identical(state$mu_init, mu, info = method)
    expect_false(identical(state$mu, Vantorel:::vt_chain_export(plain)$mu),
                 info = method)
  }
})

test_that("starting means that do not fit the chain are refused", {
  new <- function(start) {
    Vantorel:::vt_chain_new(c(-1, 0, 1, 2), c(0, 1), "dirichlet", 5L, 1L, 1,
                            1, 1L, 1L, 0L, FALSE, FALSE, start)
  }
  expect_error(new(c(0, 1, 2)), class = "vantorel_error_value")
  expect_error(new(c(0, NA)), class = "vantorel_error_value")
  expect_error(new(c(0, 1e60)), class = "vantorel_error_value")
  expect_error(new("a"), class = "vantorel_error_type")
})

test_that("fit_mixture() checks `start`", {
  y <- c(1, 2, 3, 4, 10, 11, 12, 13)
  cases <- list(
    list(start = "nowhere", class = "vantorel_error_value"),
    list(start = c("em", "mu_init"), class = "vantorel_error_type"),
    list(start = TRUE, class = "vantorel_error_type"),
    list(start = matrix(1:2, 1), class = "vantorel_error_type"),
    list(start = 1, class = "vantorel_error_value"),
    list(start = c(1, NA), class = "vantorel_error_value"),
    list(start = c(1, Inf), class = "vantorel_error_value")
  )
  for (case in cases) {
    expect_error(fit_mixture(y, k = 2, n_iter = 20, start = case$start),
                 class = case$class, info = format(case$start))
  }
  expect_snapshot(fit_mixture(y, k = 2, start = 1:3), error = TRUE)
})

test_that("the chains start apart around the mode, and the start is kept", {
  set.seed(22)
  y <- c(rnorm(40, 0), rnorm(40, 6))
  fit_quietly <- function(...) suppressWarnings(fit_mixture(...))
  fit <- fit_quietly(y, k = 2, n_iter = 60, seed = 5, chains = 3, cores = 1)
  starts <- fit$chains$start
  expect_identical(dim(starts), c(3L, 2L))
  expect_identical(anyDuplicated(starts[, 1]), 0L)
  # Each mean within half its component's sd (about 1 here) of the mode,
  # which is also the default prior centre.
  expect_true(all(abs(sweep(starts, 2, fit$mu_init)) < 0.75))
  # The first chains start where they do with fewer chains.
  fewer <- fit_quietly(y, k = 2, n_iter = 60, seed = 5, chains = 2, cores = 1)
  expect_identical(fewer$chains$start, starts[1:2, ])
  # The start from the prior centres, and a given start, for every chain.
  at_centres <- fit_quietly(y, mu_init = c(6, 0), n_iter = 60, seed = 5,
                            chains = 2, start = "mu_init", cores = 1)
  expect_identical(at_centres$chains$start, rbind(c(6, 0), c(6, 0)))
  given <- fit_quietly(y, k = 2, n_iter = 60, seed = 5, chains = 2,
                       start = c(-1, 7), cores = 1)
  expect_identical(given$chains$start, rbind(c(-1, 7), c(-1, 7)))
  # The mode is matched to the prior centres by rank.
  swapped <- fit_quietly(y, mu_init = c(6, 0), n_iter = 60, seed = 5,
                         chains = 2, cores = 1)
  expect_true(all(swapped$chains$start[, 1] > swapped$chains$start[, 2]))
  # A continued fit keeps its starts.
  expect_identical(suppressWarnings(continue_fit(fewer, n_iter = 80, cores = 1))$chains$start,
                   fewer$chains$start)
})

test_that("the fit finds the true grouping where k-means EM splits a group", {
  y <- split_merge_data()
  fit <- suppressWarnings(
    fit_mixture(y, k = 3, n_iter = 400, seed = 8, chains = 2, cores = 1))
  expect_near(fit$components$mean, c(0, 5, 7), 0.15)
  truth <- rep(1:3, c(600, 150, 150))
  expect_gt(mean(fitted(fit) == truth), 0.95)
})

test_that("starts away from the mode are not prior centres", {
  # The fastest galaxies (near 33,000) are few: with the prior of their
  # mean centred on 30,000, where the chains also started, a component took
  # in the main group's upper shoulder.  Started there with the priors
  # centred on the best EM mode, the chains find the fast galaxies.
  galaxies <- MASS::galaxies
  given <- c(10000, 20000, 30000)
  fit <- suppressWarnings(fit_mixture(galaxies, k = 3, start = given,
                                      n_iter = 1000, seed = 9, chains = 2,
                                      cores = 1))
  expect_identical(fit$chains$start, rbind(given, given, deparse.level = 0))
  expect_near(fit$components$mean[3], 33000, 1000)
  expect_lt(fit$components$sd[3], 1200)
  expect_near(fit$mu_init[3], 33000, 500)
  # Prior centres given there: the chains still start at the mode.
  centred <- suppressWarnings(fit_mixture(galaxies, mu_init = given,
                                          n_iter = 200, seed = 9, chains = 2,
                                          cores = 1))
  expect_identical(centred$mu_init, given)
  expect_true(all(abs(centred$chains$start[, 3] - 33000) < 800))
})
