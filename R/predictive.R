# Replicated data and expected values from the recorded draws: the
# rstantools, stats and bayesplot generics for posterior predictive checks.

#' Posterior predictive draws of a mixture fit
#'
#' `posterior_predict()` draws replicated data sets from the posterior
#' predictive distribution: for each recorded draw of the weights, means and
#' standard deviations, and for each observation, a component is drawn with
#' the draw's weights and then a value from that component's normal
#' distribution. It uses R's random number generator, so [set.seed()]
#' reproduces it. The Dirichlet sampler records as a draw's weights the mean
#' of their distribution given the draw's labels (see [vantorel_draws]):
#' each replicated value is drawn from the right predictive distribution,
#' but the proportions of a replicated data set vary a little less than
#' with drawn weights.
#'
#' `posterior_epred()` gives the expected value of a new observation under
#' each draw, \eqn{\sum_j w_j \mu_j}. The model has no predictors, so it is
#' the same for every observation; as for an intercept-only model in brms,
#' the matrix has one (identical) column per observation.
#'
#' `simulate()` makes `nsim` replicated data sets as [stats::simulate()]
#' does for a linear model, each from one draw of the parameters chosen at
#' random (without replacement while `nsim` is at most the number of
#' draws).
#'
#' `pp_check()` compares the data with replicated data sets from
#' `posterior_predict()`: by default with [bayesplot::ppc_dens_overlay()];
#' `type` names another `ppc_` function of bayesplot that takes `y` and
#' `yrep` (such as `"hist"`, `"ecdf_overlay"`, `"stat"` or `"intervals"`),
#' and `...` is passed on to it.
#'
#' A Metropolis-Hastings fit is refused (an error of class
#' `vantorel_error_unsupported`): its recorded weights and standard
#' deviations are not posterior draws.
#'
#' @param object A `"vantorel_fit"` object from [fit_mixture()], by the
#'   Dirichlet or the marginal sampler.
#' @param ndraws The number of draws to use, taken at random without
#'   replacement from the recorded draws of all chains. `NULL` (the default
#'   of `posterior_predict()` and `posterior_epred()`) takes every draw, in
#'   chain order.
#' @param nsim The number of replicated data sets.
#' @param seed `NULL`, or an integer for [set.seed()] before simulating
#'   (the random number generator's state is restored afterwards), as in
#'   [stats::simulate()].
#' @param type The name of a bayesplot `ppc_` function without its prefix.
#' @param ... For `pp_check()`, passed on to the bayesplot function; not used
#'   by the others.
#' @return `posterior_predict()` and `posterior_epred()`: a matrix with one
#'   row per draw and one column per observation. `simulate()`: a data frame
#'   with columns `sim_1`, ..., `sim_<nsim>` and one row per observation,
#'   with the attribute `"seed"` as in [stats::simulate()]. `pp_check()`: a
#'   ggplot object.
#' @name vantorel_predictive
#' @examples
#' set.seed(13)
#' fit <- fit_mixture(faithful$eruptions, k = 2, n_iter = 300, chains = 2,
#'                    cores = 1)
#' if (requireNamespace("rstantools", quietly = TRUE)) {
#'   yrep <- rstantools::posterior_predict(fit, ndraws = 20)
#'   dim(yrep)
#'   summary(rstantools::posterior_epred(fit, ndraws = 100)[, 1])
#' }
#' sims <- simulate(fit, nsim = 3, seed = 1)
#' head(sims)
#' if (requireNamespace("bayesplot", quietly = TRUE)) {
#'   bayesplot::pp_check(fit)
#'   bayesplot::pp_check(fit, type = "stat", stat = "sd")
#' }
NULL

#' @rdname vantorel_predictive
#' @exportS3Method rstantools::posterior_predict
posterior_predict.vantorel_fit <- function(object, ndraws = NULL, ...) {
  call <- rlang::current_env()
  draws <- posterior_trace_draws(object, "posterior_predict()", call)
  rows <- choose_draws(nrow(draws$weights), ndraws, call)
  replicate_data(draws, rows, length(object$y))
}

#' @rdname vantorel_predictive
#' @exportS3Method rstantools::posterior_epred
posterior_epred.vantorel_fit <- function(object, ndraws = NULL, ...) {
  call <- rlang::current_env()
  draws <- posterior_trace_draws(object, "posterior_epred()", call)
  rows <- choose_draws(nrow(draws$weights), ndraws, call)
  expected <- rowSums(draws$weights[rows, , drop = FALSE] *
                        draws$means[rows, , drop = FALSE])
  matrix(expected, length(rows), length(object$y))
}

#' @rdname vantorel_predictive
#' @importFrom stats simulate
#' @export
simulate.vantorel_fit <- function(object, nsim = 1, seed = NULL, ...) {
  call <- rlang::current_env()
  draws <- posterior_trace_draws(object, "simulate()", call)
  nsim <- check_whole(nsim, "nsim", 1, Inf, "a whole number of at least 1")
  rng <- use_seed(seed, call)
  if (!is.null(rng$restore)) on.exit(rng$restore(), add = TRUE)
  total <- nrow(draws$weights)
  rows <- sample.int(total, nsim, replace = nsim > total)
  sims <- replicate_data(draws, rows, length(object$y))
  out <- as.data.frame(t(sims))
  names(out) <- paste0("sim_", seq_len(nsim))
  attr(out, "seed") <- rng$state
  out
}

#' @rdname vantorel_predictive
#' @exportS3Method bayesplot::pp_check
pp_check.vantorel_fit <- function(object, type = "dens_overlay", ndraws = 50, ...) {
  call <- rlang::current_env()
  draws <- posterior_trace_draws(object, "pp_check()", call)
  # A short fit has fewer draws than the default asks for: it shows them all.
  if (is_number(ndraws) && ndraws > nrow(draws$weights)) {
    ndraws <- nrow(draws$weights)
  }
  if (!is.character(type) || length(type) != 1L || is.na(type)) {
    vantorel_abort(sprintf("`type` must be the name of a bayesplot `ppc_` function, not %s.",
                           describe_value(type)), "type", call)
  }
  name <- paste0("ppc_", type)
  if (!exists(name, envir = asNamespace("bayesplot"), inherits = FALSE)) {
    vantorel_abort(sprintf(
      "`type` must be the name of a bayesplot `ppc_` function without its prefix (such as \"dens_overlay\"), not %s.",
      describe_value(type)), "value", call)
  }
  yrep <- replicate_data(draws, choose_draws(nrow(draws$weights), ndraws, call),
                         length(object$y))
  get(name, envir = asNamespace("bayesplot"))(object$y, yrep, ...)
}

# Which of `total` draws to use: all, in order, or `ndraws` of them at random.
choose_draws <- function(total, ndraws, call) {
  if (is.null(ndraws)) {
    return(seq_len(total))
  }
  ndraws <- check_whole(ndraws, "ndraws", 1, total,
                        sprintf("NULL or a whole number from 1 to %d (the recorded draws)", total),
                        call)
  sort(sample.int(total, ndraws))
}

# One replicated data set of n values per chosen draw (rows of the trace
# draws): each value's component by the draw's weights, then its normal.
replicate_data <- function(draws, rows, n) {
  k <- ncol(draws$weights)
  s <- length(rows)
  draw <- rep(rows, times = n)
  cum <- t(apply(draws$weights[rows, , drop = FALSE], 1L, cumsum))
  dim(cum) <- c(s, k)
  u <- stats::runif(s * n)
  # The first component whose cumulative weight exceeds u; a weight total a
  # rounding error below 1 must not give component k + 1.
  component <- pmin(1L + rowSums(u > cum[rep(seq_len(s), times = n), , drop = FALSE]), k)
  values <- stats::rnorm(s * n, draws$means[cbind(draw, component)],
                         draws$sds[cbind(draw, component)])
  matrix(values, s, n)
}

# The random number generator for simulate(), as stats:::simulate.lm sets it:
# the state to report, and a function restoring the caller's state when a
# seed was given.
use_seed <- function(seed, call) {
  if (!exists(".Random.seed", envir = globalenv(), inherits = FALSE)) {
    stats::runif(1)
  }
  if (is.null(seed)) {
    return(list(state = get(".Random.seed", envir = globalenv())))
  }
  if (!is_number(seed) || !is.finite(seed)) {
    vantorel_abort(sprintf("`seed` must be NULL or a single number, not %s.",
                           describe_value(seed)), number_fault(seed), call)
  }
  saved <- get(".Random.seed", envir = globalenv())
  set.seed(seed)
  list(state = structure(seed, kind = as.list(RNGkind())),
       restore = function() assign(".Random.seed", saved, envir = globalenv()))
}
