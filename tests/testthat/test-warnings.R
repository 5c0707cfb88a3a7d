# The warnings' limits, each at its edge on hand-made diagnostics, and both
# sides of them on real fits.

warn_untrusted <- Vantorel:::warn_untrusted

# The package's warnings raised while evaluating expr, named by kind.
warning_kinds <- function(expr) {
  found <- character()
  withCallingHandlers(expr, warning = function(w) {
    found <<- c(found, sub("^vantorel_warning_", "",
                           grep("^vantorel_warning_", class(w), value = TRUE)[1]))
    invokeRestart("muffleWarning")
  })
  found
}

# A fit of k = 2 components whose diagnostics are all well inside the
# limits, with `set` replacing some of them: a convergence value as
# `c(variable = , column = , value = )`, or one of the other diagnostics by
# name.
fake_fit <- function(method = "dirichlet", chains = 4L, set = list()) {
  vars <- c("weight[1]", "weight[2]", "mean[1]", "mean[2]", "sd[1]", "sd[2]",
            "log_lik", "non_empty")
  conv <- data.frame(variable = vars, rhat = 1.001, ess_bulk = 2000,
                     ess_tail = 2000, constant = vars == "non_empty")
  conv[conv$constant, c("rhat", "ess_bulk", "ess_tail")] <- NA
  d <- list(convergence = conv,
            assignments = list(all_agree = 1, differ = 0),
            switching = data.frame(chain = seq_len(chains), reorderings = 0L,
                                   rate = 0),
            empty = 0,
            penalty_moved = if (method == "metropolis") 0 else NA_real_)
  for (s in set) {
    if (!is.null(s$variable)) {
      d$convergence[d$convergence$variable == s$variable, s$column] <- s$value
    } else if (s$part == "switching") {
      d$switching$rate[1] <- s$value
    } else if (s$part == "differ") {
      d$assignments$differ <- s$value
    } else {
      d[[s$part]] <- s$value
    }
  }
  list(method = method, k = 2L, settings = list(chains = chains),
       diagnostics = d)
}

conv_at <- function(variable, column, value) {
  list(variable = variable, column = column, value = value)
}
part_at <- function(part, value) list(part = part, value = value)

test_that("each limit warns just past it and not at or just inside it", {
  edge <- function(kind, method, chains, inside, past) {
    list(kind = kind, method = method, chains = chains, inside = inside, past = past)
  }
  cases <- list(
    # R-hat: every weight, mean and sd, and the log-likelihood.
    edge("chains_disagree",    "dirichlet",  4L,  conv_at("log_lik", "rhat", 1.01),    conv_at("log_lik", "rhat", 1.0101)),
    edge("chains_disagree",    "dirichlet",  4L,  conv_at("mean[2]", "rhat", 1.0099),  conv_at("mean[2]", "rhat", 1.0101)),
    edge("chains_disagree",    "dirichlet",  4L,  conv_at("weight[1]", "rhat", 1.0099), conv_at("weight[1]", "rhat", 1.0101)),
    edge("chains_disagree",    "dirichlet",  4L,  conv_at("sd[2]", "rhat", 1.0099),    conv_at("sd[2]", "rhat", 1.0101)),
    edge("chains_disagree",    "metropolis", 4L,  conv_at("sd[1]", "rhat", 1.0099),    conv_at("sd[1]", "rhat", 1.0101)),
    edge("chains_disagree",    "dirichlet",  2L,  part_at("differ", 0.02),             part_at("differ", 0.0201)),
    # ESS: 400 in total, whatever the number of chains.
    edge("low_ess",            "dirichlet",  4L,  conv_at("mean[1]", "ess_bulk", 400), conv_at("mean[1]", "ess_bulk", 399.5)),
    edge("low_ess",            "dirichlet",  2L,  conv_at("mean[1]", "ess_tail", 400), conv_at("mean[1]", "ess_tail", 399.5)),
    edge("low_ess",            "dirichlet",  1L,  conv_at("log_lik", "ess_bulk", 400), conv_at("log_lik", "ess_bulk", 399.5)),
    edge("low_ess",            "dirichlet",  8L,  conv_at("sd[2]", "ess_tail", 400),   conv_at("sd[2]", "ess_tail", 399.5)),
    edge("low_ess",            "dirichlet",  4L,  conv_at("weight[2]", "ess_bulk", 400), conv_at("weight[2]", "ess_bulk", 399.5)),
    edge("low_ess",            "metropolis", 4L,  conv_at("mean[2]", "ess_bulk", 400), conv_at("mean[2]", "ess_bulk", 399.5)),
    # Switches in 1% of a chain's kept iterations; a component empty in
    # half the draws; the penalty moving 5% of the observations.
    edge("label_switching",    "dirichlet",  4L,  part_at("switching", 0.01),          part_at("switching", 0.0101)),
    edge("empty_components",   "dirichlet",  4L,  part_at("empty", 0.5),               part_at("empty", 0.501)),
    edge("metropolis_penalty", "metropolis", 4L,  part_at("penalty_moved", 0.05),      part_at("penalty_moved", 0.0501))
  )
  for (i in seq_along(cases)) {
    case <- cases[[i]]
    label <- sprintf("case %d (%s, %s)", i, case$kind, case$method)
    inside <- fake_fit(case$method, case$chains, list(case$inside))
    past <- fake_fit(case$method, case$chains, list(case$past))
    expect_identical(warning_kinds(warn_untrusted(inside)), character(), label = label)
    expect_identical(warning_kinds(warn_untrusted(past)), case$kind, label = label)
  }
})

test_that("what is not judged does not warn", {
  cases <- list(
    # One chain has no between-chain R-hat.
    fake_fit(chains = 1L, set = list(conv_at("mean[1]", "rhat", 1.5))),
    # The Metropolis-Hastings sampler sets its weights and sds, so their
    # effective draws are not its own.
    fake_fit("metropolis", set = list(conv_at("sd[1]", "ess_bulk", 10),
                                      conv_at("weight[2]", "ess_tail", 10))),
    # A count of non-empty components is not a parameter.
    fake_fit(set = list(conv_at("non_empty", "rhat", 1.5),
                        conv_at("non_empty", "ess_bulk", 10))),
    # Too few draws for any R-hat or ESS.
    fake_fit(set = list(conv_at("mean[1]", "rhat", NA), conv_at("mean[1]", "ess_bulk", NA),
                        conv_at("mean[1]", "ess_tail", NA)))
  )
  for (i in seq_along(cases)) {
    expect_identical(warning_kinds(warn_untrusted(cases[[i]])), character(),
                     label = sprintf("case %d", i))
  }
})

test_that("the warnings name what is past its limit and what to do", {
  fit <- fake_fit(chains = 2L, set = list(conv_at("sd[2]", "rhat", 1.2),
                                          conv_at("weight[1]", "rhat", 1.05),
                                          conv_at("sd[1]", "ess_tail", 150)))
  expect_snapshot(warn_untrusted(fit))
})

test_that("clean simulated data fit without warning; misfits still warn", {
  set.seed(21)
  clean <- list(
    separated = c(rnorm(150, -4), rnorm(150, 0), rnorm(100, 4)),
    unequal = c(rnorm(300, 0, 1), rnorm(60, 6, 0.5)),
    spreads = c(rnorm(200, 0, 0.3), rnorm(200, 3, 1.5))
  )
  ks <- c(separated = 3, unequal = 2, spreads = 2)
  for (case in names(clean)) {
    expect_identical(
      warning_kinds(fit_mixture(clean[[case]], k = ks[[case]], n_iter = 3000,
                                seed = 3, chains = 4, cores = 2)),
      character(), label = case)
  }
  two <- c(rnorm(100, -2), rnorm(100, 2))
  misfits <- list(
    # Chains that have not mixed: each starts from its own labels and its
    # means hardly move in 200 iterations.
    chains_disagree = function() fit_mixture(two, mu_init = c(-2, 2), n_iter = 200,
                                             proposal_sd = 1e-4, seed = 4, chains = 4),
    # Three components for one group: they overlap and change order.
    label_switching = function() fit_mixture(rnorm(200), k = 3, n_iter = 1000,
                                             seed = 4, chains = 2),
    # Too few iterations for 400 effective draws: 2 chains of 150 draws.
    low_ess = function() fit_mixture(two, k = 2, n_iter = 200, seed = 4, chains = 2)
  )
  for (kind in names(misfits)) {
    expect_true(kind %in% warning_kinds(misfits[[kind]]()), label = kind)
  }
})

test_that("a fit by target with too many components still warns", {
  # Three components for one group: however long the chains run, the
  # components overlap and keep changing places.
  set.seed(4)
  y <- rnorm(150)
  kinds <- warning_kinds(fit <- fit_mixture(y, k = 3, seed = 4, cores = 2))
  expect_true("label_switching" %in% kinds)
  expect_gt(fit$target$checks, 1L)
})
