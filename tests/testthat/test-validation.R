# Every argument error of fit_mixture(), once each: the message names the
# argument and shows the value, and the error carries no call.
test_that("bad arguments are refused with a message naming the argument", {
  y <- c(1.2, 0.8, 1.1, 5.3, 4.9, 5.2, 0.9, 5.0)
  cases <- list(
    list(list(y = letters), "`y` must be a numeric vector, not a character vector of length 26."),
    list(list(y = faithful["eruptions"]), "`y` must be a numeric vector, not a data frame with 1 column."),
    list(list(y = numeric(0), k = 1), "`y` must have at least one value, not an empty numeric vector."),
    list(list(y = c(1, NA, 3, Inf, NaN), k = 1),
         "`y` must not contain NA, NaN or infinite values: 3 found, the first at position 2 (NA)."),
    list(list(y = c(2, 2, 2), k = 1), "`y` must have at least two distinct values to fit a mixture, not 3 copies of 2."),
    list(list(y = 7, k = 1), "`y` must have at least two distinct values to fit a mixture, not the single value 7."),
    list(list(y = y), "Give the number of components `k` or the initial means `mu_init`."),
    list(list(y = y, k = 0), "`k` must be a whole number from 1 to 8 (the number of observations), not 0."),
    list(list(y = y, k = 2.5), "`k` must be a whole number from 1 to 8 (the number of observations), not 2.5."),
    list(list(y = y, k = 9), "`k` must be a whole number from 1 to 8 (the number of observations), not 9."),
    list(list(y = y, mu_init = "1"), "`mu_init` must be a numeric vector, not \"1\"."),
    list(list(y = y, mu_init = c(1, NaN)), "`mu_init` must contain only finite numbers, not NaN at position 2."),
    list(list(y = y, k = 3, mu_init = c(1, 5)), "`mu_init` must have `k` = 3 values, not 2."),
    list(list(y = y, mu_init = 1:9), "`mu_init` must have at most 8 values (the number of observations), not 9."),
    list(list(y = y, k = 2, n_iter = 0), "`n_iter` must be a whole number from 1 to 715827882 (with k = 2), not 0."),
    list(list(y = y, k = 2, n_iter = 100, burnin = -1), "`burnin` must be a whole number from 0 to 99 (`n_iter` - 1), not -1."),
    list(list(y = y, k = 2, n_iter = 100, burnin = 100), "`burnin` must be a whole number from 0 to 99 (`n_iter` - 1), not 100."),
    list(list(y = y, k = 2, proposal_sd = 0), "`proposal_sd` must be a finite number greater than 0, not 0."),
    list(list(y = y, k = 2, proposal_sd = Inf), "`proposal_sd` must be a finite number greater than 0, not Inf."),
    list(list(y = y, k = 2, alpha = NA_real_), "`alpha` must be a finite number greater than 0, not NA."),
    list(list(y = y, k = 2, seed = 2^31), "`seed` must be a whole number between -2147483647 and 2147483647, not 2147483648."),
    list(list(y = y, k = 2, seed = 1:2), "`seed` must be a whole number between -2147483647 and 2147483647, not a numeric vector of length 2."),
    list(list(y = y, k = 2, method = "gibbs"), "`method` must be \"dirichlet\" or \"metropolis\", not \"gibbs\"."),
    list(list(y = y, k = 2, standardize = NA), "`standardize` must be TRUE or FALSE, not NA."),
    list(list(y = y, k = 2, scale = "mad"),
         "`scale` must be \"within\", \"sd\", \"none\" or a finite number greater than 0, not \"mad\"."),
    list(list(y = y, k = 2, scale = TRUE),
         "`scale` must be \"within\", \"sd\", \"none\" or a finite number greater than 0, not TRUE."),
    list(list(y = y, k = 2, scale = -500), "`scale` must be a finite number greater than 0, not -500."),
    list(list(y = y, k = 2, scale = c(1, 2)), "`scale` must be a finite number greater than 0, not a numeric vector of length 2."),
    list(list(y = y, k = 2, scale = "sd", standardize = TRUE),
         paste("Give `scale` or `standardize`, not both: `standardize = TRUE` is",
               "`scale = \"sd\"` and `standardize = FALSE` is `scale = \"none\"`."))
  )
  for (case in cases) {
    err <- expect_error(do.call(fit_mixture, case[[1]]), class = "simpleError")
    expect_identical(conditionMessage(err), case[[2]])
    expect_null(conditionCall(err))
  }
})

test_that("a refused call leaves R's random stream untouched", {
  set.seed(11)
  expected <- runif(1)
  set.seed(11)
  expect_error(fit_mixture(c(1, 2, 3), k = 2, n_iter = 10, burnin = 10))
  expect_identical(runif(1), expected)
})
