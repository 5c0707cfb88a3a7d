# Outputs of the fitted model itself: its parameters, log-likelihood and
# density.

#' Log-likelihood of a mixture fit at its posterior means
#'
#' The log-likelihood of the data under one mixture, on the data's scale:
#' the sum over the observations of the log of
#' \eqn{\sum_j w_j \phi(y_i; \mu_j, \sigma_j)}, with the weights, means and
#' standard deviations set to their posterior means, those of [coef()] (a
#' plug-in estimate, not a posterior quantity). It has `df` = 3k - 1 (k
#' weights summing to 1, k means, k standard deviations) and `nobs` = n, so
#' [stats::AIC()] and [stats::BIC()] work.
#'
#' The posterior means are taken over the aligned draws. Where the labels of
#' the components switch within a chain, or the chains did not settle on
#' the same components, they mix the parameters of different components, and
#' the plug-in mixture can fit the data worse than most draws do (compare it
#' with the draws of `log_lik` in `fit$draws`). The pointwise log-likelihood
#' of every draw, [log_lik()][log_lik.vantorel_fit()], and the criteria
#' computed from it, [loo()][loo.vantorel_fit()] and
#' [waic()][waic.vantorel_fit()], do not depend on the labels and are the
#' Bayesian measures of fit; they are what [select_k()] uses.
#'
#' A fit of the Metropolis-Hastings sampler is refused (an error of class
#' `vantorel_error_unsupported`), and so are [stats::AIC()] and
#' [stats::BIC()] of it: its recorded weights and standard deviations are
#' those its label step used, not posterior draws, so a log-likelihood at
#' their means would describe no fitted model. The log-likelihood of each of
#' its recorded draws is in `fit$draws`.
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
#' # The plug-in beside the log-likelihood of the draws:
#' logLik(fits[[2]])
#' summary(as.vector(fits[[2]]$draws[, , "log_lik"]))
logLik.vantorel_fit <- function(object, ...) {
  if (!draws_parameters(object$method)) {
    vantorel_abort(paste(
      "logLik(), AIC() and BIC() need posterior means of the weights, means and",
      "sds; the Metropolis-Hastings sampler's recorded values are those its",
      "label step used, not posterior draws. Refit with `method = \"dirichlet\"`",
      "or `\"marginal\"`; the log-likelihood of each recorded draw is in",
      "`fit$draws`."), "unsupported", rlang::current_env())
  }
  p <- stats::coef(object)
  value <- sum(log_mixture_density(object$y, p[, "weight"], p[, "mean"], p[, "sd"]))
  structure(value, df = 3L * object$k - 1L, nobs = length(object$y),
            class = "logLik")
}

# The mixture density averaged over the recorded draws at newdata (default:
# the data), on the data's scale, with a pointwise credible band when asked;
# NA where newdata is NA.
predict_density <- function(fit, newdata, interval, level, call) {
  x <- if (is.null(newdata)) fit$y else newdata
  if (!is_numeric_vector(x)) {
    vantorel_abort(sprintf("`newdata` must be a numeric vector, not %s.",
                           describe_value(x)), "type", call)
  }
  x <- as.double(x)
  if (interval == "none") {
    draws <- fit_trace_draws(fit)
    if (is.null(draws)) {
      vantorel_abort(paste(
        "This fit has no recorded draws over which to average the density.",
        "Refit it with `fit_mixture()`."), "unsupported", call)
    }
    # At the data the fit kept the log of this average while sampling.
    if (is.null(newdata) && isTRUE(fit$pointwise$draws > 0)) {
      return(exp(fit$pointwise$log_mean_density))
    }
    total <- numeric(length(x))
    for (s in seq_len(nrow(draws$weights))) {
      total <- total + draw_density(x, draws, s)
    }
    return(total / nrow(draws$weights))
  }
  draws <- posterior_trace_draws(fit, "A credible band of the density", call)
  each <- vapply(seq_len(nrow(draws$weights)), function(s) draw_density(x, draws, s),
                 numeric(length(x)))
  each <- matrix(each, nrow = length(x))
  tail <- (1 - level) / 2
  band <- t(apply(each, 1L, function(d) {
    if (anyNA(d)) return(c(NA_real_, NA_real_))
    stats::quantile(d, c(tail, 1 - tail), names = FALSE)
  }))
  dim(band) <- c(length(x), 2L)
  cbind(fit = rowMeans(each), lower = band[, 1L], upper = band[, 2L])
}

# The mixture density of recorded draw s (a row of fit_trace_draws()) at x.
draw_density <- function(x, draws, s) {
  exp(log_mixture_density(x, draws$weights[s, ], draws$means[s, ], draws$sds[s, ]))
}
