#' Vantorel: Bayesian normal mixtures in one dimension by MCMC
#'
#' Fits a mixture of normal components to a numeric vector with a
#' Metropolis-Hastings sampler or a Dirichlet (Gibbs-type) sampler, both
#' written in C++. Start with [fit_mixture()]; the fit has methods for
#' [print()], [summary()], [coef()], [fitted()], [predict()],
#' [as.data.frame()] and [plot()]. The vignette
#' `vignette("vantorel", package = "Vantorel")` works through two data sets.
#'
#' @keywords internal
"_PACKAGE"

#' @useDynLib Vantorel, .registration = TRUE
#' @importFrom Rcpp sourceCpp
NULL
