# The compiled EM of the start rule gives, to the last bit, what the EM in
# R that it replaced gave: every default fit starts where it did.  The
# reference below is that R code, kept here as the oracle: column and row
# sums and the log-likelihood in R's extended precision, the means' sums
# through crossprod().

em_e_step_reference <- function(x, weights, means, vars) {
  k <- length(means)
  terms <- vapply(seq_len(k), function(j) {
    log(weights[j]) - 0.5 * log(vars[j]) - 0.5 * (x - means[j])^2 / vars[j]
  }, numeric(length(x)))
  rows <- Vantorel:::log_normalise_rows(matrix(terms, ncol = k))
  list(resp = rows$probs, loglik = sum(rows$log_total))
}

em_mixture_reference <- function(x, resp, var_floor, max_steps = 50L,
                                 tolerance = 1e-7, min_size = 1) {
  n <- length(x)
  k <- ncol(resp)
  weights <- mu <- v <- rep(NA_real_, k)
  loglik <- -Inf
  stop <- "max_steps"
  for (step in seq_len(max_steps)) {
    size <- colSums(resp)
    if (!all(size >= min_size)) {
      stop <- "empty"
      break
    }
    next_mu <- as.vector(crossprod(resp, x)) / size
    next_v <- vapply(seq_len(k), function(j) sum(resp[, j] * (x - next_mu[j])^2), 0) / size
    next_v <- pmax(next_v, var_floor)
    e <- em_e_step_reference(x, size / n, next_mu, next_v)
    if (!is.finite(e$loglik)) {
      stop <- "not_finite"
      break
    }
    weights <- size / n
    mu <- next_mu
    v <- next_v
    resp <- e$resp
    previous <- loglik
    loglik <- e$loglik
    if (loglik - previous < tolerance * n) {
      stop <- "converged"
      break
    }
  }
  list(weights = weights, means = mu, vars = v, resp = resp, loglik = loglik,
       stop = stop)
}

hard_partition <- function(n, k) {
  resp <- matrix(0, n, k)
  resp[cbind(seq_len(n), sample.int(k, n, replace = TRUE))] <- 1
  resp
}

soft_rows <- function(n, k) {
  resp <- matrix(stats::runif(n * k), n, k)
  resp / rowSums(resp)
}

test_that("EM runs equal the R reference to the last bit", {
  set.seed(20261218)
  data <- list(
    normal = function(n) stats::rnorm(n),
    rounded = function(n) round(stats::rnorm(n), 1),
    scaled = function(n) stats::rnorm(n) * 10^stats::runif(1, -3, 3),
    outlier = function(n) c(stats::rnorm(n - 1), 50),
    groups = function(n) c(stats::rnorm(n %/% 2, -3), stats::rnorm(n - n %/% 2, 3, 0.5))
  )
  for (trial in 1:400) {
    n <- sample(c(2:12, 200, 2000), 1)
    k <- sample(1:5, 1)
    x <- data[[sample(length(data), 1)]](n)
    resp <- if (trial %% 2 == 0) hard_partition(n, k) else soft_rows(n, k)
    args <- list(x, resp, var_floor = sample(c(1e-6, 1e-2, 0.04), 1),
                 max_steps = sample(c(0L, 1L, 20L, 50L), 1),
                 tolerance = sample(c(1e-7, 0), 1),
                 min_size = sample(c(1, 1e-8, 2), 1))
    expect_identical(do.call(Vantorel:::em_mixture, args),
                     do.call(em_mixture_reference, args))
    w <- stats::runif(k)
    params <- list(x, w / sum(w), stats::rnorm(k), stats::runif(k, 0.01, 3))
    expect_identical(do.call(Vantorel:::em_e_step, params),
                     do.call(em_e_step_reference, params))
  }
})

test_that("every stop of a run is the reference's", {
  x <- c(-2.1, -1.9, -2, -1.5, 3, 3.2, 2.9, 10)
  two <- cbind(x < 0, x > 0) * 1
  cases <- list(
    converged = list(x, two, 1e-6),
    max_steps = list(x, two, 1e-6, max_steps = 2L),
    no_step = list(x, two, 1e-6, max_steps = 0L),
    empty = list(x, cbind(two, 0), 1e-6),
    small = list(x, two, 1e-6, min_size = 5),
    floored = list(c(1, 1, 1, 4, 5, 6, 7), cbind(c(1, 1, 1, 0, 0, 0, 0), c(0, 0, 0, 1, 1, 1, 1)), 0.01),
    not_finite = list(c(-1e200, 1e200, 0), matrix(1, 3, 1), 1e-6)
  )
  for (name in names(cases)) {
    run <- do.call(Vantorel:::em_mixture, cases[[name]])
    expect_identical(run, do.call(em_mixture_reference, cases[[name]]), label = name)
    expect_identical(run$stop, switch(name, no_step = , max_steps = "max_steps",
                                      small = , empty = "empty", not_finite = "not_finite",
                                      "converged"), label = name)
  }
})

test_that("the start rule chooses the same mode as with the R reference", {
  ns <- asNamespace("Vantorel")
  # The start rule with the reference EM bound in the namespace for the
  # call.
  reference_mode <- function(y, k, seed) {
    compiled <- mget(c("em_mixture", "em_e_step"), envir = ns)
    swap <- function(values) {
      for (name in names(values)) {
        unlockBinding(name, ns)
        assign(name, values[[name]], envir = ns)
        lockBinding(name, ns)
      }
    }
    swap(list(em_mixture = em_mixture_reference, em_e_step = em_e_step_reference))
    on.exit(swap(compiled))
    ns$with_random_seed(seed, "L'Ecuyer-CMRG", ns$chosen_mode(y, k))
  }
  for (case in list(list(datasets::faithful$eruptions, 2), list(datasets::precip, 3))) {
    mode <- function(threads) {
      ns$with_random_seed(7, "L'Ecuyer-CMRG", ns$chosen_mode(case[[1]], case[[2]], threads))
    }
    expect_identical(mode(1L), reference_mode(case[[1]], case[[2]], 7))
    # The starts' runs on two threads.
    expect_identical(mode(2L), mode(1L))
  }
})

test_that("the EM routines refuse what they cannot run on", {
  x <- c(-1, 0, 1, 5)
  resp <- cbind(c(1, 1, 1, 0), c(0, 0, 0, 1))
  run <- function(...) {
    args <- list(x = x, resp = resp, var_floor = 1e-6, max_steps = 10L,
                 tolerance = 1e-7, min_size = 1)
    changes <- list(...)
    args[names(changes)] <- changes
    do.call(Vantorel:::vt_em_mixture, unname(args))
  }
  cases <- list(
    list(x = c(1, NA, 2, 3), "`x` must hold finite values only"),
    list(x = 1:4, "`x` must be a double vector"),
    list(resp = resp[1:3, ], "`resp` must have one row per value of `x` \\(4\\)"),
    list(resp = resp * 2, "`resp` must hold probabilities"),
    list(resp = c(resp), "`resp` must be a matrix of doubles"),
    list(var_floor = 0, "`var_floor`"),
    list(max_steps = 2.5, "`max_steps`"),
    list(max_steps = -1L, "`max_steps`"),
    list(tolerance = NA_real_, "`tolerance`"),
    list(min_size = "1", "`min_size`")
  )
  for (case in cases) {
    expect_error(do.call(run, case[1]), case[[2]], class = "vantorel_error")
  }
  runs <- function(starts, threads = 2L) {
    Vantorel:::vt_em_mixtures(x, starts, 1e-6, 10L, 1e-7, 1, threads)
  }
  expect_error(runs(resp), "`starts` must be a list of matrices", class = "vantorel_error")
  expect_error(runs(list(resp, resp[1:3, ])),
               "`starts\\[\\[2\\]\\]` must have one row per value", class = "vantorel_error")
  expect_error(runs(list(resp), threads = 0L), "`threads`", class = "vantorel_error")
  expect_identical(runs(list(resp, resp[, 2:1])),
                   list(run(), run(resp = resp[, 2:1])))
  expect_identical(runs(list()), list())
  expect_error(Vantorel:::vt_em_e_step(x, c(0.5, 0.5), c(0, 1), 1),
               "one value per component each, not 2, 2 and 1", class = "vantorel_error")
  expect_identical(run(max_steps = 0L)$means, c(NA_real_, NA_real_))
})
