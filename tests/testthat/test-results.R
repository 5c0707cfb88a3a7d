run_mh <- function(y, mu_init, n_iter = 50L, burnin = 10L, proposal_sd = 0.5,
                   seed = 1L) {
  .Call("_Vantorel_VT_MH_cpp", y, mu_init, n_iter, burnin, proposal_sd, seed,
        PACKAGE = "Vantorel")
}

run_dirichlet <- function(y, mu_init, n_iter = 50L, burnin = 10L,
                          proposal_sd = 0.5, alpha = 1, seed = 1L) {
  .Call("_Vantorel_VT_MH_dirichlet_cpp", y, mu_init, n_iter, burnin,
        proposal_sd, alpha, seed, PACKAGE = "Vantorel")
}

# Expected R type and shape of every element; "n" and "K" stand for the
# data and component counts, NULL for no "dim" attribute.
mh_layout <- list(
  y = list("double", c("n", 1)),
  z_probs = list("double", c("n", "K")),
  assigned_group = list("integer", c("n", 1)),
  min_assigned = list("double", c("n", 1)),
  max_assigned = list("double", c("n", 1)),
  mean_assigned = list("double", c("n", 1)),
  mode_assigned = list("double", c("n", 1)),
  mean_acceptance = list("double", c("K", 1)),
  n_components = list("integer", NULL),
  n_iter = list("integer", NULL),
  burnin = list("integer", NULL),
  method = list("character", NULL)
)
dirichlet_layout <- c(
  mh_layout[1:7],
  list(assignment_confidence = list("double", c("n", 1)),
       posterior_means = list("double", c("K", 1)),
       posterior_sds = list("double", c("K", 1)),
       posterior_weights = list("double", c("K", 1))),
  mh_layout[8:12]
)

expect_layout <- function(r, layout, n, K, info) {
  expect_identical(names(attributes(r)), "names", info = info)
  expect_identical(names(r), names(layout), info = info)
  sizes <- c(n = n, K = K, "1" = 1L)
  for (key in names(layout)) {
    what <- paste(info, key)
    expect_identical(typeof(r[[key]]), layout[[key]][[1]], info = what)
    shape <- layout[[key]][[2]]
    if (is.null(shape)) {
      expect_null(attributes(r[[key]]), info = what)
      expect_length(r[[key]], 1)
    } else {
      expect_identical(names(attributes(r[[key]])), "dim", info = what)
      expect_identical(dim(r[[key]]), unname(sizes[shape]), info = what)
    }
  }
}

test_that("both lists have their keys, types and shapes", {
  cases <- list(
    list(y = 3.5, mu_init = c(0, 4)),
    list(y = c(1, 5, 2, 8, 3), mu_init = 2),
    list(y = c(-2, 0.5, 1, 7, 7.5, 9, 12, 3, 4, 4.5, -1), mu_init = c(0, 5, 10))
  )
  for (case in cases) {
    n <- length(case$y)
    K <- length(case$mu_init)
    info <- sprintf("n = %d, K = %d", n, K)
    r <- run_mh(case$y, case$mu_init)
    expect_layout(r, mh_layout, n, K, paste("metropolis", info))
    expect_identical(r$method, "metropolis")
    expect_identical(r$n_components, K)
    expect_identical(r$y, matrix(case$y))

    r <- run_dirichlet(case$y, case$mu_init)
    expect_layout(r, dirichlet_layout, n, K, paste("dirichlet", info))
    expect_identical(r$method, "dirichlet")
    expect_identical(r$n_components, K)
    expect_identical(r$y, matrix(case$y))
  }
})

test_that("a single component takes every observation", {
  y <- c(1, 5, 2, 8, 3)
  for (r in list(run_mh(y, 2), run_dirichlet(y, 2))) {
    expect_equal(r$z_probs, matrix(1, 5, 1))
    expect_identical(r$assigned_group, matrix(1L, 5, 1))
    expect_identical(r$min_assigned, matrix(1, 5, 1))
    expect_identical(r$max_assigned, matrix(8, 5, 1))
    expect_identical(r$mean_assigned, matrix(3.8, 5, 1))
  }
  r <- run_dirichlet(y, 2)
  expect_identical(r$assignment_confidence, matrix(1, 5, 1))
  expect_equal(r$posterior_weights, matrix(1))
})

test_that("n_iter and burnin come back as received", {
  y <- c(0.5, 1.5, 4, 5)
  cases <- list(
    list(routine = "metropolis", n_iter = 10L, burnin = -3L),
    list(routine = "metropolis", n_iter = 10L, burnin = 10L),
    list(routine = "metropolis", n_iter = 10L, burnin = 25L),
    list(routine = "metropolis", n_iter = 0L, burnin = 0L),
    list(routine = "dirichlet", n_iter = 10L, burnin = -3L),
    list(routine = "dirichlet", n_iter = 10L, burnin = 10L),
    list(routine = "dirichlet", n_iter = 1000, burnin = 990)
  )
  for (case in cases) {
    run <- if (case$routine == "metropolis") run_mh else run_dirichlet
    r <- run(y, c(1, 4), n_iter = case$n_iter, burnin = case$burnin)
    info <- paste(case$routine, case$n_iter, case$burnin)
    expect_identical(r$n_iter, as.integer(case$n_iter), info = info)
    expect_identical(r$burnin, as.integer(case$burnin), info = info)
  }
})

test_that("without kept iterations the probabilities are NaN and all of y is group 1", {
  y <- c(0.5, 1.5, 4, 5)
  for (r in list(run_mh(y, c(1, 4), n_iter = 10L, burnin = 10L),
                 run_dirichlet(y, c(1, 4), n_iter = 10L, burnin = 10L))) {
    expect_true(all(is.nan(r$z_probs)))
    expect_identical(r$assigned_group, matrix(1L, 4, 1))
    expect_identical(r$mean_assigned, matrix(2.75, 4, 1))
  }
  # No iteration at all: the acceptance rates are 0 / 0.
  r <- run_mh(y, c(1, 4), n_iter = 0L, burnin = 0L)
  expect_true(all(is.nan(r$mean_acceptance)))
})

test_that("both samplers give consistent summaries on the eruption times", {
  y <- datasets::faithful$eruptions
  n <- length(y)
  K <- 2L
  fits <- list(
    metropolis = run_mh(y, c(2, 4.5), n_iter = 400L, burnin = 100L,
                        proposal_sd = 0.2, seed = 42L),
    dirichlet = run_dirichlet(y, c(2, 4.5), n_iter = 400L, burnin = 100L,
                              proposal_sd = 0.2, alpha = 1, seed = 42L)
  )
  expect_layout(fits$metropolis, mh_layout, n, K, "metropolis")
  expect_layout(fits$dirichlet, dirichlet_layout, n, K, "dirichlet")
  for (name in names(fits)) {
    r <- fits[[name]]
    expect_equal(rowSums(r$z_probs), rep(1, n), tolerance = 1e-12, info = name)
    expect_true(all(r$z_probs >= 0 & r$z_probs <= 1), info = name)
    expect_true(all(r$assigned_group %in% seq_len(K)), info = name)
    # The hard assignment is the first largest probability of each row.
    expect_identical(as.vector(r$assigned_group),
                     max.col(r$z_probs, ties.method = "first"), info = name)
    expect_true(all(r$min_assigned <= y & y <= r$max_assigned), info = name)
    expect_true(all(r$min_assigned <= r$mean_assigned &
                    r$mean_assigned <= r$max_assigned), info = name)
    for (g in unique(as.vector(r$assigned_group))) {
      members <- r$assigned_group == g
      expect_equal(unique(r$mean_assigned[members]), mean(y[members]),
                   info = name)
    }
  }
  expect_true(all(fits$metropolis$mean_acceptance >= 0 &
                  fits$metropolis$mean_acceptance <= 1))
  expect_identical(fits$dirichlet$mean_acceptance, matrix(0.5, K, 1))
  expect_equal(sum(fits$dirichlet$posterior_weights), 1, tolerance = 1e-12)
  expect_identical(fits$dirichlet$assignment_confidence,
                   matrix(apply(fits$dirichlet$z_probs, 1, max)))
  expect_true(all(fits$dirichlet$posterior_sds >= 0.1))
})
