# Several chains: reproducible from R's seed, different from each other,
# aligned before they are pooled, advanced in chunks with progress, kept
# when interrupted, and continued from their own states: to the end, or on
# to more iterations; a fit whose records disagree with its states is
# refused.

without_timing <- function(fit) {
  fit$timing <- NULL
  fit$call <- NULL
  fit
}

quiet_fit <- function(...) suppressWarnings(fit_mixture(...))
quiet_continue <- function(...) suppressWarnings(continue_fit(...))

y_two <- c(1.2, 0.8, 1.1, 0.9, 1.0, 1.3, 5.3, 4.9, 5.2, 5.0, 4.7, 5.1)

test_that("set.seed() or seed reproduce the whole fit, and the chains differ", {
  set.seed(50)
  a <- quiet_fit(y_two, k = 2, n_iter = 120, chains = 3, cores = 2)
  set.seed(50)
  b <- quiet_fit(y_two, k = 2, n_iter = 120, chains = 3, cores = 1)
  expect_identical(without_timing(a), without_timing(b))
  # The drawn seed given back reproduces it without set.seed(), and leaves
  # R's random stream where it was.
  set.seed(51)
  before <- runif(1)
  set.seed(51)
  c <- quiet_fit(y_two, k = 2, n_iter = 120, chains = 3, seed = a$settings$seed)
  expect_identical(runif(1), before)
  expect_identical(without_timing(c), without_timing(a))

  # Each chain has its own seeds, initial labels and draws.
  expect_length(unique(a$chains$seed), 3L)
  expect_length(unique(a$chains$shuffle_seed), 3L)
  expect_false(identical(a$draws[, 1, "mean[1]"], a$draws[, 2, "mean[1]"]))
  # The first chains do not depend on how many chains there are.
  two <- quiet_fit(y_two, k = 2, n_iter = 120, chains = 2, seed = a$settings$seed)
  expect_identical(two$draws, a$draws[, 1:2, , drop = FALSE])
  expect_identical(a$chains$done, rep(120L, 3))
})

# The chains of a fit made again as fit_mixture() makes them, run to the end.
fit_chains <- function(fit) {
  s <- fit$settings
  seeds <- Vantorel:::chain_seeds(s$seed, s$chains)
  alpha <- if (is.na(s$alpha)) 1 else s$alpha
  chains <- Vantorel:::new_chains(
    (fit$y - s$center) / s$unit, (fit$mu_init - s$center) / s$unit,
    fit$method, s$n_iter, s$burnin, s$proposal_sd / s$unit, alpha, seeds,
    s$thin, (fit$chains$start - s$center) / s$unit)
  Vantorel:::vt_chain_advance(chains, s$n_iter, 1L)
  chains
}

# A finished chain whose reference component r is numbered to[r] instead:
# its averages, sums and records read as those of a chain that had ordered
# its components so.
plant_permutation <- function(chain, fit, to) {
  s <- Vantorel:::vt_chain_export(chain)
  s$order <- as.integer(to[s$order + 1L] - 1L)
  for (v in c("sum_mu", "sum_sigma", "sum_weight", "sum_expected_weight")) {
    s[[v]][to] <- s[[v]]
  }
  for (v in c("trace_weights", "trace_means", "trace_sds")) {
    s[[v]][, to] <- s[[v]]
  }
  y_fit <- (fit$y - fit$settings$center) / fit$settings$unit
  Vantorel:::vt_chain_restore(y_fit, s)
}

# The fit of a fit's chains, pooled again.
pool_again <- function(fit, chains) {
  seeds <- Vantorel:::chain_seeds(fit$settings$seed, fit$settings$chains)
  suppressWarnings(Vantorel:::run_fit(
    fit$call, fit$method, fit$y, fit$mu_init, fit$settings, chains, seeds,
    1L, fit$chains$start))
}

test_that("a single chain's pooled fit is that chain's own result", {
  fit <- quiet_fit(y_two, k = 2, n_iter = 80, chains = 1, seed = 3,
                   standardize = FALSE)
  own <- Vantorel:::vt_chain_result(fit_chains(fit)[[1]])
  expect_identical(fit$probs, own$z_probs)
  expect_identical(fit$groups, as.vector(own$assigned_group))
  expect_identical(fit$confidence, as.vector(own$assignment_confidence))
  first <- match(1:2, fit$groups)
  comp <- fit$components
  expect_identical(comp$min, own$min_assigned[first])
  expect_identical(comp$max, own$max_assigned[first])
  expect_identical(comp$group_mean, own$mean_assigned[first])
  expect_identical(comp$mode, own$mode_assigned[first])
  expect_identical(comp$mean, as.vector(own$posterior_means))
  expect_identical(comp$sd, as.vector(own$posterior_sds))
})

test_that("pooling undoes permutations planted in the chains", {
  y <- c(y_two, 9.8, 10.1, 10.3, 9.9, 10.0)
  for (method in c("dirichlet", "metropolis")) {
    fit <- quiet_fit(y, k = 3, method = method, n_iter = 200, chains = 3,
                     seed = 4, thin = 1)
    expect_identical(fit$chains$permutation, matrix(1:3, 3, 3, byrow = TRUE))
    chains <- fit_chains(fit)
    # A 3-cycle in chain 2 (differs from its inverse), a swap in chain 3.
    chains[2:3] <- list(plant_permutation(chains[[2]], fit, c(2L, 3L, 1L)),
                        plant_permutation(chains[[3]], fit, c(3L, 2L, 1L)))
    # A fit frees its chains once it has their states: their own results
    # are taken first.
    own <- lapply(chains, function(ch) Vantorel:::vt_chain_result(ch)$z_probs)
    planted <- pool_again(fit, chains)
    expect_identical(planted$chains$permutation,
                     rbind(1:3, c(2L, 3L, 1L), c(3L, 2L, 1L)), info = method)
    # Everything but the permutations is the fit's, the draws included
    # (compared on their own: waldo cannot print a difference in an array).
    expect_true(identical(planted$draws, fit$draws), info = method)
    # The chains' own states carry the planted numbering.
    unaligned <- function(f) {
      f$chains$permutation <- f$draws <- f$chains$state <- NULL
      without_timing(f)
    }
    expect_identical(unaligned(planted), unaligned(fit), info = method)

    # The pooled probabilities and the chains' agreement are those of the
    # chains' own probabilities, aligned.
    aligned <- lapply(1:3, function(c) {
      own[[c]][, planted$chains$permutation[c, ]]
    })
    expect_identical(planted$probs, Reduce(`+`, aligned) / 3, info = method)
    hard <- vapply(aligned, max.col, integer(length(y)), ties.method = "first")
    expect_identical(planted$diagnostics$assignments$all_agree,
                     mean(hard[, 1] == hard[, 2] & hard[, 2] == hard[, 3]),
                     info = method)
  }
})

test_that("with every draw recorded, coef() is the mean of the chains' draws", {
  y <- c(y_two, 9.8, 10.1, 10.3, 9.9, 10.0)
  fit <- quiet_fit(y, k = 3, n_iter = 150, chains = 3, seed = 6, thin = 1)
  chains <- fit_chains(fit)
  chains[2:3] <- list(plant_permutation(chains[[2]], fit, c(3L, 1L, 2L)),
                      plant_permutation(chains[[3]], fit, c(1L, 3L, 2L)))
  planted <- pool_again(fit, chains)
  draws <- planted$draws
  expect_identical(dim(draws)[1:2], c(150L - 37L, 3L))
  mean_of <- function(v) vapply(1:3, function(j) mean(draws[, , sprintf("%s[%d]", v, j)]), 0)
  expect_equal(coef(planted)[, "weight"], mean_of("weight"), tolerance = 1e-12,
               ignore_attr = TRUE)
  expect_equal(coef(planted)[, "mean"], mean_of("mean"), tolerance = 1e-12,
               ignore_attr = TRUE)
  expect_equal(coef(planted)[, "sd"], mean_of("sd"), tolerance = 1e-12,
               ignore_attr = TRUE)
})

test_that("the fit advances in chunks, shows progress, and keeps an interrupted run", {
  withr_options <- options(vantorel.chunk = 30, progressr.enable = TRUE)
  on.exit(options(withr_options), add = TRUE)
  updates <- 0
  progressr::with_progress(
    withCallingHandlers(
      full <- quiet_fit(y_two, k = 2, n_iter = 150, chains = 2, seed = 8),
      progression = function(p) if (identical(p$type, "update")) updates <<- updates + 1
    ),
    handlers = progressr::handler_void()
  )
  expect_identical(updates, 5)
  expect_false(full$interrupted)
  expect_length(full$chains$state, 2L)
  expect_error(continue_fit(full), "has run all its 150 iterations per chain",
               class = "vantorel_error_unsupported")

  options(vantorel.interrupt_after = 2)
  expect_message(
    part <- quiet_fit(y_two, k = 2, n_iter = 150, chains = 2, seed = 8),
    "Interrupted after 60 of 150", class = "vantorel_message_interrupted")
  options(vantorel.interrupt_after = NULL)
  expect_true(part$interrupted)
  expect_identical(part$chains$done, c(60L, 60L))
  expect_identical(dim(part$draws)[1:2], c(60L - 37L, 2L))
  expect_output(print(part), "Interrupted after 60 of 150 iterations per chain")

  # Continued, also after saving, it is the uninterrupted fit.
  expect_identical(without_timing(suppressWarnings(continue_fit(part))),
                   without_timing(full))
  file <- tempfile(fileext = ".rds")
  on.exit(unlink(file), add = TRUE)
  saveRDS(part, file)
  expect_identical(without_timing(suppressWarnings(continue_fit(readRDS(file)))),
                   without_timing(full))
})

test_that("continue_fit() runs a fit on: the longer fit from the start", {
  withr_options <- options(vantorel.chunk = 40)
  on.exit(options(withr_options), add = TRUE)
  for (method in c("dirichlet", "metropolis")) {
    fit <- function(n_iter) {
      quiet_fit(y_two, k = 2, method = method, n_iter = n_iter, burnin = 30,
                thin = 3, chains = 2, seed = 8, cores = 1)
    }
    longer <- fit(400)
    first <- fit(150)
    # A finished fit, run on in one go, or in two steps on two threads.
    expect_identical(without_timing(quiet_continue(first, n_iter = 400)),
                     without_timing(longer), info = method)
    twice <- quiet_continue(quiet_continue(first, n_iter = 260, cores = 2),
                            n_iter = 400)
    expect_identical(without_timing(twice), without_timing(longer), info = method)
    # An interrupted fit, run past its plan.
    options(vantorel.interrupt_after = 2)
    part <- suppressMessages(fit(150))
    options(vantorel.interrupt_after = NULL)
    expect_identical(part$chains$done, c(80L, 80L))
    run_on <- quiet_continue(part, n_iter = 400)
    expect_identical(without_timing(run_on), without_timing(longer), info = method)
    expect_identical(run_on$settings$n_iter, 400L)
    expect_identical(run_on$chains$done, c(400L, 400L))
  }
  first <- fit(150)
  expect_error(continue_fit(first, n_iter = 150),
               "`n_iter` must be a whole number from 151 (above the iterations run)",
               fixed = TRUE, class = "vantorel_error_value")
  expect_error(continue_fit(part, n_iter = 149), "from 150 (the planned iterations)",
               fixed = TRUE, class = "vantorel_error_value")
  expect_error(continue_fit(first, n_iter = 1e9), "to 715827882 (with k = 2)",
               fixed = TRUE, class = "vantorel_error_value")
  # Compact fits keep no states.
  compact <- first
  compact$chains$state <- NULL
  expect_error(continue_fit(compact, n_iter = 200), "holds no chain states",
               class = "vantorel_error_unsupported")
})

test_that("continue_fit() goes by the chains' states and refuses records that disagree", {
  withr_options <- options(vantorel.chunk = 30, vantorel.interrupt_after = 2)
  on.exit(options(withr_options), add = TRUE)
  part <- suppressMessages(quiet_fit(y_two, k = 2, n_iter = 150, chains = 2,
                                     seed = 8))
  options(vantorel.interrupt_after = NULL)
  full <- quiet_fit(y_two, k = 2, n_iter = 150, chains = 2, seed = 8)
  edit <- function(f) {
    fit <- part
    f(fit)
  }
  cases <- list(
    # A record of progress below or above the chains' own: the loop used to
    # add nothing for ever, or to stop one iteration short.
    list(function(f) { f$chains$done <- c(59L, 59L); f }, "fit$chains$done",
         "`fit$chains$done` is c(59, 59) but the chains' states have c(60, 60)"),
    list(function(f) { f$chains$done <- c(61L, 61L); f }, "fit$chains$done"),
    list(function(f) { f$settings$n_iter <- 200L; f }, "fit$settings$n_iter",
         "`fit$settings$n_iter` is 200 but the chains' states have 150"),
    list(function(f) { f$settings$n_iter <- -1L; f }, "fit$settings$n_iter"),
    list(function(f) { f$settings$burnin <- 10L; f }, "fit$settings$burnin"),
    list(function(f) { f$settings$thin <- 2L; f }, "fit$settings$thin"),
    list(function(f) { f$settings$alpha <- 2; f }, "fit$settings$alpha"),
    list(function(f) { f$settings$proposal_sd <- 0.1; f }, "fit$settings$proposal_sd"),
    list(function(f) { f$mu_init <- f$mu_init + 0.5; f }, "fit$mu_init"),
    list(function(f) { f$method <- "metropolis"; f }, "fit$method"),
    list(function(f) { f$chains$seed <- rev(f$chains$seed); f }, "fit$chains$seed"),
    list(function(f) { f$chains$shuffle_seed <- 1L; f }, "fit$chains$shuffle_seed"),
    list(function(f) { f$settings$seed <- f$settings$seed + 1L; f }, "fit$settings$seed",
         "which gives the chains the seeds"),
    list(function(f) { f$settings <- 1; f }, "fit$settings"),
    list(function(f) { f$chains$state <- f$chains$state[1]; f }, "fit$chains$state"),
    list(function(f) { f$chains$state[[2]] <- full$chains$state[[2]]; f },
         "fit$chains$state$done", "The chains' states disagree on `done`"),
    # The data the states were taken on.
    list(function(f) { f$y[3] <- 1.15; f }, "fit$chains$state[[1]]$data_key",
         "Chain 1's state (`fit$chains$state[[1]]`) cannot be restored"),
    list(function(f) { f$settings$unit <- 2 * f$settings$unit; f },
         "fit$chains$state[[1]]$data_key"),
    list(function(f) { f$y <- as.character(f$y); f }, "fit$y"),
    list(function(f) { f$settings$center <- NA_real_; f }, "fit$settings$center"),
    # A state changed inside: refused by its field, with the chain named.
    list(function(f) { f$chains$state[[2]]$done <- 59L; f },
         "fit$chains$state[[2]]$z_prob_sum"),
    list(function(f) { f$chains$state[[2]]$sigma[1] <- -1; f },
         "fit$chains$state[[2]]$sigma"),
    list(function(f) { f$chains$state[[1]]$format <- 1L; f },
         "fit$chains$state[[1]]$format", "reads states of format 3 only")
  )
  for (case in cases) {
    edited <- edit(case[[1]])
    info <- paste(deparse(case[[1]]), collapse = " ")
    err <- expect_error(continue_fit(edited), class = "vantorel_error_state",
                        info = info)
    expect_identical(err$field, case[[2]], info = info)
    if (length(case) > 2L) {
      expect_match(conditionMessage(err), case[[3]], fixed = TRUE, info = info)
    }
  }
  expect_error(continue_fit(edit(function(f) { f$settings$chains <- 3.5; f })),
               "`fit$settings$chains` must be a whole number", fixed = TRUE,
               class = "vantorel_error_value")
  # The fit as it was goes on to the uninterrupted fit, whatever it says of
  # being interrupted: what counts is where the chains are.
  said_done <- part
  said_done$interrupted <- FALSE
  expect_identical(without_timing(suppressWarnings(continue_fit(said_done))),
                   without_timing(full))
})

test_that("chains, cores and thin are checked", {
  cases <- list(
    list(list(chains = 0), "`chains` must be a whole number from 1 to 64, not 0."),
    list(list(cores = 1.5), "`cores` must be a whole number from 1 to 1024, not 1.5."),
    list(list(n_iter = 100, thin = 0),
         "`thin` must be a whole number from 1 to 75 (the kept iterations), not 0.")
  )
  for (case in cases) {
    expect_error(do.call(fit_mixture, c(list(y = y_two, k = 2), case[[1]])),
                 case[[2]], fixed = TRUE)
  }
  expect_error(continue_fit(list()), "`fit` must be a fit from `fit_mixture()`",
               fixed = TRUE, class = "vantorel_error_type")
})
