# Outputs of the fitted model itself: its parameters, log-likelihood and
# density.

# The fitted mixture's weights, means and sds on the data's scale, one row
# per component: the posterior means the Dirichlet sampler returns, or for
# the Metropolis-Hastings sampler (which returns none) the means of its
# recorded draws.
mixture_parameters <- function(fit) {
  if (draws_parameters(fit$method)) {
    return(stats::coef(fit))
  }
  params <- draw_means(fit$draws, fit$k)
  if (is.null(params)) {
    vantorel_abort(paste(
      "This Metropolis-Hastings fit has no recorded draws from which to take",
      "the mixture's parameters. Refit it with `fit_mixture()`."),
      "unsupported", rlang::caller_env())
  }
  params
}

# log of the mixture density at each x (log-sum-exp over the components, so
# that values far from every component keep a finite log density).
log_mixture_density <- function(x, params) {
  terms <- mixture_log_terms(x, params[, "weight"], params[, "mean"], params[, "sd"])
  log_normalise_rows(terms, probs = FALSE)$log_total
}

#' Log-likelihood of a mixture fit
#'
#' The log-likelihood of the data under the fitted mixture, on the data's
#' scale: the sum over the observations of the log of
#' \eqn{\sum_j w_j \phi(y_i; \mu_j, \sigma_j)}, at the posterior means of the
#' weights, means and standard deviations (for the Metropolis-Hastings
#' sampler, the means of its recorded draws, which are those its label step
#' used). It has `df` = 3k - 1 (k weights summing to 1, k means, k standard
#' deviations) and `nobs` = n, so [stats::AIC()] and [stats::BIC()] work. The
#' recorded draws of the log-likelihood are in `fit$draws` (see
#' [as_draws_array.vantorel_fit()]).
#'
#' @param object A `"vantorel_fit"` object from [fit_mixture()].
#' @param ... Not used.
#' @return An object of class `"logLik"`.
#' @export
#' @examples
#' set.seed(11)
#' y <- faithful$eruptions
#' fits <- lapply(1:3, function(k) fit_mixture(y, k = k, n_iter = 500,
#'                                            chains = 2, cores = 1))
#' sapply(fits, BIC)
logLik.vantorel_fit <- function(object, ...) {
  value <- sum(log_mixture_density(object$y, mixture_parameters(object)))
  structure(value, df = 3L * object$k - 1L, nobs = length(object$y),
            class = "logLik")
}

# The fitted mixture density at newdata (default: the data), on the data's
# scale; NA where newdata is NA.
predict_density <- function(fit, newdata) {
  x <- if (is.null(newdata)) fit$y else newdata
  if (!is_numeric_vector(x)) {
    vantorel_abort(sprintf("`newdata` must be a numeric vector, not %s.",
                           describe_value(x)), "type", rlang::caller_env())
  }
  exp(log_mixture_density(as.double(x), mixture_parameters(fit)))
}
