# Posterior summaries of the component parameters from the recorded draws,
# shared by summary(), print() and tidy(); the broom-style methods tidy(),
# glance() and augment(); nobs() and the refused residuals().

#' @importFrom generics tidy
#' @export
generics::tidy

#' @importFrom generics glance
#' @export
generics::glance

#' @importFrom generics augment
#' @export
generics::augment

# One row per weight, mean and sd (in the order of the draws: the weights,
# then the means, then the sds): the mean, sd and central `level` interval
# of its recorded draws, pooled over the chains.  Without recorded draws
# the numbers are NA.  For the Metropolis-Hastings sampler the draws are
# the values its label step used, not a posterior.
posterior_table <- function(fit, level = 0.95) {
  k <- fit$k
  parameter <- rep(c("weight", "mean", "sd"), each = k)
  component <- rep(seq_len(k), 3L)
  term <- sprintf("%s[%d]", parameter, component)
  draws <- fit$draws
  has_draws <- !is.null(draws) && dim(draws)[1L] > 0L
  stats <- vapply(term, function(v) {
    if (!has_draws) return(rep(NA_real_, 4L))
    x <- as.vector(draws[, , v])
    tails <- (1 - level) / 2
    c(mean(x), if (length(x) > 1L) stats::sd(x) else NA_real_,
      stats::quantile(x, c(tails, 1 - tails), names = FALSE))
  }, numeric(4))
  data.frame(term = term, component = component, parameter = parameter,
             estimate = stats[1L, ], std.error = stats[2L, ],
             conf.low = stats[3L, ], conf.high = stats[4L, ],
             row.names = NULL, stringsAsFactors = FALSE)
}

# The number of recorded draws of a fit, over all its chains.
recorded_draws <- function(fit) {
  if (is.null(fit$draws)) 0L else dim(fit$draws)[1L] * dim(fit$draws)[2L]
}

#' Tidy, glance and augment a mixture fit
#'
#' Methods of the broom generics (from the generics package, re-exported so
#' that they work without loading broom).
#'
#' `tidy()` gives one row per component parameter: the weight, mean and
#' standard deviation of every component (terms `"weight[1]"`, ...,
#' `"mean[1]"`, ..., `"sd[1]"`, ...), with `estimate` the mean and
#' `std.error` the standard deviation of its recorded draws, pooled over
#' the chains, and with `conf.int = TRUE` the central `conf.level` interval
#' of those draws (`conf.low`, `conf.high`: their quantiles at
#' (1 - `conf.level`) / 2 and (1 + `conf.level`) / 2). For the Dirichlet and
#' marginal samplers these are the posterior mean, posterior standard
#' deviation and a central credible interval, the same numbers as
#' [summary.vantorel_fit()] shows. The Metropolis-Hastings sampler's
#' recorded values are those its label step used (weights from the group
#' counts, standard deviations refreshed every 20 iterations), which are
#' not draws from a posterior: its `estimate` is their mean, its
#' `std.error` is `NA`, and asking it for
#' intervals is an error of class `"vantorel_error_unsupported"`.
#'
#' `glance()` gives one row for the fit: `nobs`, `k`, `method`, `logLik`
#' (the plug-in log-likelihood of [logLik.vantorel_fit()]; `NA` for a
#' Metropolis-Hastings fit, which it refuses), `waic` (from the
#' per-observation sums kept over the draws), `looic` (PSIS-LOO through the
#' loo package when it is installed and the draws times observations are at
#' most 5 million, else `NA`), `max_rhat` and `min_ess` (the largest R-hat
#' and the smallest bulk or tail ESS of the recorded variables), `n_iter`,
#' `chains` and `warned` (whether the fit draws any warning that it should
#' not be trusted).
#'
#' `augment()` gives one row per observation: the data (by default a column
#' `.value`; given a data frame with one row per observation, its columns)
#' with `.class` (the assigned component), `.confidence` (the largest
#' assignment probability) and `.prob_1`, ..., `.prob_k` (the assignment
#' probabilities averaged over the kept iterations). With `newdata`, the
#' rows are the new values, and the columns come from [predict()] of the
#' fit (which needs posterior parameters, so not for Metropolis-Hastings).
#'
#' @param x A `"vantorel_fit"` object from [fit_mixture()].
#' @param conf.int Whether to add the central intervals `conf.low` and
#'   `conf.high`.
#' @param conf.level Probability of the central interval, between 0 and 1.
#' @param data The data of the fit, a numeric vector or a data frame with
#'   one row per observation (whose columns are kept). Default: the fit's
#'   data, as `.value`.
#' @param newdata New values: a numeric vector, or a data frame with a
#'   column named as the fit's data (e.g. `x` for `fit_mixture(d$x, ...)`)
#'   or a single numeric column.
#' @param ... Not used.
#' @return A data frame (`tidy()`: one row per parameter; `glance()`: one
#'   row; `augment()`: one row per observation or new value).
#' @name vantorel_tidiers
#' @examples
#' set.seed(12)
#' fit <- fit_mixture(faithful$eruptions, k = 2, n_iter = 300, chains = 2,
#'                    cores = 1)
#' tidy(fit, conf.int = TRUE)
#' glance(fit)
#' head(augment(fit))
#' head(augment(fit, data = faithful))
#' augment(fit, newdata = c(2, 3.3, 4.5))
NULL

#' @rdname vantorel_tidiers
#' @method tidy vantorel_fit
#' @export
tidy.vantorel_fit <- function(x, conf.int = FALSE, conf.level = 0.95, ...) {
  conf.int <- check_flag(conf.int, "conf.int")
  conf.level <- check_level(conf.level, "conf.level")
  out <- posterior_table(x, conf.level)
  if (!draws_parameters(x$method)) {
    if (conf.int) {
      vantorel_abort(paste(
        "The Metropolis-Hastings sampler's recorded values are not draws from a",
        "posterior, so they give no intervals. Refit with `method = \"dirichlet\"`",
        "or `\"marginal\"` for posterior intervals."),
        "unsupported", rlang::current_env())
    }
    out$std.error <- NA_real_
  }
  if (!conf.int) {
    out$conf.low <- out$conf.high <- NULL
  }
  out
}

#' @rdname vantorel_tidiers
#' @method glance vantorel_fit
#' @export
glance.vantorel_fit <- function(x, ...) {
  conv <- x$diagnostics$convergence
  ess <- c(conv$ess_bulk, conv$ess_tail)
  data.frame(
    nobs = length(x$y), k = x$k, method = x$method,
    logLik = if (draws_parameters(x$method)) as.numeric(stats::logLik(x)) else NA_real_,
    waic = waic_from_pointwise(x$pointwise)[["waic"]],
    looic = fit_loo(x, NULL)[["looic"]],
    max_rhat = fit_max_rhat(x),
    min_ess = if (all(is.na(ess))) NA_real_ else min(ess, na.rm = TRUE),
    n_iter = x$settings$n_iter,
    chains = if (is.null(x$settings$chains)) 1L else x$settings$chains,
    warned = length(fit_warning_messages(x)) > 0L,
    stringsAsFactors = FALSE
  )
}

# The messages of the warnings a fit draws: those kept in it (fits of
# select_k() and fit_mixtures()), else those its checks raise again.
fit_warning_messages <- function(fit) {
  if (length(fit$warnings) > 0L || is.null(fit$diagnostics) ||
      isTRUE(fit$interrupted)) {
    return(fit$warnings)
  }
  caught <- character(0)
  withCallingHandlers({
    warn_untrusted(fit)
    if (fit$method == "marginal") warn_marginal_notes(fit$chains$notes)
  }, vantorel_warning = function(w) {
    caught[[length(caught) + 1L]] <<- conditionMessage(w)
    invokeRestart("muffleWarning")
  })
  caught
}

#' @rdname vantorel_tidiers
#' @method augment vantorel_fit
#' @export
augment.vantorel_fit <- function(x, data = NULL, newdata = NULL, ...) {
  if (is.null(newdata)) {
    base <- augment_base(x, data)
    probs <- x$probs
    class <- x$groups
    confidence <- x$confidence
  } else {
    values <- newdata_values(x, newdata)
    base <- if (is.data.frame(newdata)) newdata else data.frame(.value = values)
    probs <- stats::predict(x, newdata = values, type = "prob")
    class <- stats::predict(x, newdata = values, type = "class")
    confidence <- apply(probs, 1L, max)
  }
  colnames(probs) <- paste0(".prob_", seq_len(x$k))
  out <- cbind(base, .class = class, .confidence = confidence, probs)
  rownames(out) <- NULL
  out
}

# The data frame that augment() adds its columns to.
augment_base <- function(fit, data, call = rlang::caller_env()) {
  n <- length(fit$y)
  if (is.null(data)) {
    return(data.frame(.value = fit$y))
  }
  if (is.data.frame(data) && nrow(data) == n) {
    return(data)
  }
  if (is_numeric_vector(data) && length(data) == n) {
    return(data.frame(.value = as.double(data)))
  }
  vantorel_abort(sprintf(
    "`data` must be the fit's data: a numeric vector or a data frame with %d rows, not %s.",
    n, describe_value(data)), "value", call)
}

# The numeric values of `newdata`: the vector itself, or the column of a
# data frame named as the fit's data, or its only numeric column.
newdata_values <- function(fit, newdata, call = rlang::caller_env()) {
  if (!is.data.frame(newdata)) {
    return(newdata)
  }
  name <- data_name(fit$call$y)
  numeric <- names(newdata)[vapply(newdata, is.numeric, logical(1))]
  column <- if (!is.null(name) && name %in% names(newdata)) name else
    if (length(numeric) == 1L) numeric else NULL
  if (is.null(column)) {
    vantorel_abort(sprintf(paste(
      "`newdata` must have a column named %s (as the fit's data) or a single",
      "numeric column, not %s."), if (is.null(name)) "as the data" else
        sprintf("`%s`", name), describe_value(newdata)), "value", call)
  }
  newdata[[column]]
}

# The name of the variable an expression for the data refers to: `x` for
# `x`, `d$x` or `d[["x"]]`; NULL otherwise.
data_name <- function(expr) {
  if (is.symbol(expr)) return(as.character(expr))
  if (is.call(expr) && length(expr) == 3L &&
      (identical(expr[[1L]], as.name("$")) || identical(expr[[1L]], as.name("[[")))) {
    last <- expr[[3L]]
    if (is.symbol(last) || is.character(last)) return(as.character(last))
  }
  NULL
}

#' Number of observations of a mixture fit
#'
#' @param object A `"vantorel_fit"` object from [fit_mixture()].
#' @param ... Not used.
#' @return The number of observations the mixture was fitted to.
#' @export
#' @examples
#' set.seed(13)
#' nobs(fit_mixture(faithful$eruptions, k = 2, n_iter = 300, chains = 2,
#'                  cores = 1))
#' @importFrom stats nobs
nobs.vantorel_fit <- function(object, ...) {
  length(object$y)
}

#' Residuals of a mixture fit: refused
#'
#' A mixture without predictors has no fitted value per observation from
#' which a residual could be taken: each observation belongs to every
#' component with some probability. `residuals()` is therefore an error of
#' class `"vantorel_error_unsupported"`. The assignment probabilities are in
#' [augment()] and [as.data.frame()], the fitted density in
#' `predict(fit, type = "density")`.
#'
#' @param object A `"vantorel_fit"` object from [fit_mixture()].
#' @param ... Not used.
#' @return Does not return.
#' @export
#' @examples
#' set.seed(14)
#' fit <- fit_mixture(faithful$eruptions, k = 2, n_iter = 300, chains = 2,
#'                    cores = 1)
#' try(residuals(fit))
#' @importFrom stats residuals
residuals.vantorel_fit <- function(object, ...) {
  vantorel_abort(paste(
    "A mixture fitted without predictors has no fitted value per observation,",
    "so no residuals. Use `augment()` or `as.data.frame()` for the assignment",
    "probabilities, or `predict(fit, type = \"density\")` for the fitted density."),
    "unsupported", rlang::current_env())
}
