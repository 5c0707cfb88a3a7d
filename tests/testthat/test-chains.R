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

test_that("a single chain's pooled result is that chain's own result", {
  fit <- quiet_fit(y_two, k = 2, n_iter = 80, chains = 1, seed = 3,
                   standardize = FALSE)
  y_fit <- y_two
  seeds <- Vantorel:::chain_seeds(3L, 1L)
  ch <- Vantorel:::new_chains(y_fit, fit$mu_init, "dirichlet", 80L, 20L,
                              fit$settings$proposal_sd, 1, seeds, 1L)
  Vantorel:::vt_chain_advance(ch, 80L, 1L)
  own <- Vantorel:::vt_chain_result(ch[[1]])
  # The group statistics recomputed for the pool equal the compiled ones (the
  # group means to rounding: R sums in extended precision).
  same <- setdiff(names(own), "mean_assigned")
  expect_identical(fit$result[same], own[same])
  expect_equal(fit$result$mean_assigned, own$mean_assigned, tolerance = 1e-14)
})

test_that("pooling aligns a chain whose components are a planted permutation", {
  res <- quiet_fit(c(y_two, 9.8, 10.1, 10.3, 9.9), k = 3, n_iter = 80,
                   chains = 1, seed = 4)$result
  k <- 3L
  for (perm in list(c(3L, 1L, 2L), c(2L, 1L, 3L))) {
    swapped <- res
    swapped$z_probs <- res$z_probs[, order(perm)]
    for (v in c("posterior_means", "posterior_sds", "posterior_weights",
                "mean_acceptance")) {
      swapped[[v]] <- res[[v]][order(perm), , drop = FALSE]
    }
    perms <- Vantorel:::chain_permutations(list(res$z_probs, swapped$z_probs))
    expect_identical(perms[2, ], perm)
    pooled <- Vantorel:::pool_results(list(res, swapped), perms)
    expect_equal(pooled, res)
  }
  # Beyond 7 components the greedy match finds a clear permutation too.
  probs <- diag(9)[rep(1:9, each = 2), ]
  perm <- c(4L, 9L, 1L, 2L, 8L, 3L, 7L, 5L, 6L)
  expect_identical(Vantorel:::best_permutation(probs, probs[, order(perm)]), perm)
  expect_identical(nrow(Vantorel:::permutations(4L)), 24L)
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
         "fit$chains$state[[1]]$format", "reads states of format 2 only")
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
