# The permutation that aligns a chain: exact for any k, and the chain's
# current one where nothing is gained.

test_that("the alignment maximises the total agreement, not its largest entry", {
  best <- Vantorel:::best_assignment
  # The largest entry (10) first would leave 0: 10 in all, against 9 + 9.
  expect_identical(best(matrix(c(10, 9, 9, 0), 2, 2), 1:2), c(2L, 1L))
  # Ten components carrying a planted permutation, with noise.
  set.seed(3)
  perm <- sample.int(10L)
  agreement <- matrix(runif(100), 10, 10)
  agreement[cbind(1:10, perm)] <- agreement[cbind(1:10, perm)] + 2
  expect_identical(best(agreement, 1:10), perm)
  # Ties, a single component and no finite agreement keep the current one.
  expect_identical(best(matrix(1, 3, 3), c(3L, 1L, 2L)), c(3L, 1L, 2L))
  expect_identical(best(matrix(5, 1, 1), 1L), 1L)
  expect_identical(best(matrix(c(NaN, 1, 1, 0), 2, 2), 1:2), 1:2)
})
