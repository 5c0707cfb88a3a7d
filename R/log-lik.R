# The pointwise log-likelihood of the recorded draws and what the loo
# package makes of it: PSIS-LOO and WAIC of a fit, comparable across fits.

#' Pointwise log-likelihood, PSIS-LOO and WAIC of a mixture fit
#'
#' `log_lik()` gives the log-likelihood of every observation under every
#' recorded draw: the draws x n matrix of
#' \eqn{\log \sum_j w_j \phi(y_i; \mu_j, \sigma_j)}, on the data's scale,
#' the draws of chain 1 first, then those of chain 2, and so on (the order
#' of [posterior::as_draws_matrix()]). The mixture density does not depend
#' on how the components are labelled, so label switching does not matter
#' here.
#'
#' `loo()` computes PSIS-LOO with [loo::loo()] from that matrix, with the
#' relative efficiency of each observation's likelihood from
#' [loo::relative_eff()] by chain; `waic()` computes WAIC with
#' [loo::waic()]. Their results are the loo package's objects, so
#' [loo::loo_compare()] compares fits (of the same data) by them. The WAIC
#' that [print.vantorel_fit()] and [select_k()] show, kept from the sums
#' over the draws as they were made, is the same as `waic()`'s.
#'
#' A Metropolis-Hastings fit is refused (an error of class
#' `vantorel_error_unsupported`): its recorded weights and standard
#' deviations are not posterior draws, so neither are its log-likelihoods.
#'
#' @param object,x A `"vantorel_fit"` object from [fit_mixture()], by
#'   the Dirichlet or the marginal sampler.
#' @param r_eff Relative efficiencies for [loo::loo()], one per
#'   observation. Default: from [loo::relative_eff()] by chain.
#' @param cores Cores for [loo::loo()] and [loo::relative_eff()].
#' @param ... For `loo()` and `waic()`, passed on to [loo::loo()] and
#'   [loo::waic()]; not used by `log_lik()`.
#' @return `log_lik()`: a numeric matrix with one row per recorded draw and
#'   one column per observation. `loo()`: a `"psis_loo"` object; `waic()`: a
#'   `"waic"` object (package loo).
#' @name vantorel_loo
#' @examples
#' set.seed(12)
#' y <- faithful$eruptions
#' fit2 <- fit_mixture(y, k = 2, n_iter = 300, chains = 2, cores = 1)
#' fit3 <- fit_mixture(y, k = 3, n_iter = 300, chains = 2, cores = 1)
#' if (requireNamespace("rstantools", quietly = TRUE)) {
#'   dim(rstantools::log_lik(fit2))
#' }
#' if (requireNamespace("loo", quietly = TRUE)) {
#'   loo::waic(fit2)
#'   loo::loo_compare(loo::loo(fit2), loo::loo(fit3))
#' }
NULL

#' @rdname vantorel_loo
#' @exportS3Method rstantools::log_lik
log_lik.vantorel_fit <- function(object, ...) {
  fit_log_lik(object, "log_lik()", rlang::current_env())$log_lik
}

#' @rdname vantorel_loo
#' @exportS3Method loo::loo
loo.vantorel_fit <- function(x, ..., r_eff = NULL, cores = 1) {
  cores <- check_whole(cores, "cores", 1, Inf, "a whole number of at least 1")
  ll <- fit_log_lik(x, "loo()", rlang::current_env())
  if (is.null(r_eff)) {
    r_eff <- loo::relative_eff(exp(ll$log_lik), chain_id = ll$chain,
                               cores = cores)
  }
  loo::loo(ll$log_lik, ..., r_eff = r_eff, cores = cores)
}

#' @rdname vantorel_loo
#' @exportS3Method loo::waic
waic.vantorel_fit <- function(x, ...) {
  loo::waic(fit_log_lik(x, "waic()", rlang::current_env())$log_lik, ...)
}

# The draws x n pointwise log-likelihood of a fit with the chain of each
# draw, for a fit whose draws are a posterior's.
fit_log_lik <- function(fit, what, call) {
  draws <- posterior_trace_draws(fit, what, call)
  list(log_lik = pointwise_log_lik(fit$y, draws), chain = draws$chain)
}

# The recorded draws (fit_trace_draws()) of a fit whose draws are a
# posterior's; `what` names the refused function in the message.
posterior_trace_draws <- function(fit, what, call) {
  if (!draws_parameters(fit$method)) {
    vantorel_abort(paste(
      what, "needs draws from the posterior, and a Metropolis-Hastings fit's",
      "recorded weights and standard deviations are not such draws (its",
      "weights are set from the group counts and its standard deviations",
      "refreshed every 20 iterations). Refit with `method = \"dirichlet\"`",
      "or `method = \"marginal\"`."), "unsupported", call)
  }
  draws <- fit_trace_draws(fit)
  if (is.null(draws)) {
    vantorel_abort(sprintf("%s needs recorded draws, and this fit has none.",
                           what), "unsupported", call)
  }
  draws
}
