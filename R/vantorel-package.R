#' Vantorel: Bayesian normal mixtures in one dimension by MCMC
#'
#' Fits a mixture of normal components to a numeric vector with a
#' Metropolis-Hastings sampler or a Dirichlet (Gibbs-type) sampler, both
#' written in C++. Start with [fit_mixture()]; the fit has methods for
#' [print()], [summary()], [coef()], [fitted()], [predict()],
#' [as.data.frame()] and [plot()], and the broom-style [tidy()],
#' [glance()] and [augment()] (see [vantorel_tidiers]). The vignette
#' `vignette("vantorel", package = "Vantorel")` works through two data sets.
#'
#' @section Errors:
#' Arguments are checked before any compiled code runs. A refused argument
#' raises an error (signalled with [rlang::abort()]) of class
#' `"vantorel_error"` and one of
#' * `"vantorel_error_type"`: an argument of the wrong type or shape, such
#'   as a date or a data frame for `y`;
#' * `"vantorel_error_value"`: an argument of the right type with a value
#'   that cannot be used, such as `k = 0` or data that double precision
#'   cannot standardise;
#' * `"vantorel_error_missing"`: no `y`, or neither `k` nor `mu_init`;
#' * `"vantorel_error_unsupported"`: a request the fit cannot answer:
#'   [residuals()] of any fit; on a Metropolis-Hastings fit, whose draws
#'   are not a posterior's, [predict()] for new values, intervals from
#'   [tidy()][vantorel_tidiers], and the methods that take the draws as a
#'   posterior: [log_lik()][log_lik.vantorel_fit()],
#'   [loo()][loo.vantorel_fit()], [waic()][waic.vantorel_fit()],
#'   [posterior_predict()][posterior_predict.vantorel_fit()],
#'   `posterior_epred()`, [simulate()][simulate.vantorel_fit()] and
#'   `pp_check()`.
#'
#' so that `tryCatch(..., vantorel_error_value = function(e) ...)` can
#' handle one kind. Errors raised by the compiled routines themselves (when
#' they are called directly) are Rcpp's conditions with the library's
#' message.
#'
#' @keywords internal
"_PACKAGE"

#' @useDynLib Vantorel, .registration = TRUE
#' @importFrom Rcpp sourceCpp
NULL
