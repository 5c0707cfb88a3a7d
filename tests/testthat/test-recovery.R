# Both samplers recover the grouping of simulated, well-separated data.

test_that("both samplers recover three well-separated groups of equal size", {
  skip_if_not_installed("mclust")
  set.seed(40)
  truth <- rep(1:3, each = 50)
  y <- rnorm(150, mean = c(-6, 0, 6)[truth], sd = 1)
  for (method in c("dirichlet", "metropolis")) {
    fit <- suppressWarnings(fit_mixture(y, k = 3, method = method, n_iter = 600,
                                        seed = 41))
    expect_gte(mclust::adjustedRandIndex(fitted(fit), truth), 0.9)
  }
})
