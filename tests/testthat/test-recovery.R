# Both samplers recover the grouping of simulated, well-separated data.

adjusted_rand <- function(a, b) {
  tab <- table(a, b)
  pairs <- function(x) sum(x * (x - 1) / 2)
  index <- pairs(tab)
  expected <- pairs(rowSums(tab)) * pairs(colSums(tab)) / pairs(length(a))
  top <- (pairs(rowSums(tab)) + pairs(colSums(tab))) / 2
  (index - expected) / (top - expected)
}

test_that("the adjusted Rand index helper scores known partitions", {
  expect_equal(adjusted_rand(c(1, 1, 2, 2), c(2, 2, 1, 1)), 1)
  expect_equal(adjusted_rand(c(1, 1, 2, 2, 3, 3), c(1, 2, 1, 2, 1, 2)), -4 / 11)
})

test_that("both samplers recover three well-separated groups of equal size", {
  set.seed(40)
  truth <- rep(1:3, each = 50)
  y <- rnorm(150, mean = c(-6, 0, 6)[truth], sd = 1)
  for (method in c("dirichlet", "metropolis")) {
    fit <- suppressWarnings(fit_mixture(y, k = 3, method = method, n_iter = 600,
                                        seed = 41))
    expect_gte(adjusted_rand(fitted(fit), truth), 0.9)
  }
})
