# Methods for "vantorel_fit" objects.

#' Summarise a mixture fit
#'
#' Per component: the number of observations assigned, the weight, the mean,
#' the standard deviation where the sampler estimates it, the minimum,
#' maximum and histogram mode of the assigned observations and, for the
#' Metropolis-Hastings sampler, the acceptance rate of the mean proposals;
#' plus a summary of the assignment confidence. The header names the unit in
#' which the priors acted and how it was chosen (`scale` of
#' [fit_mixture()]).
#'
#' For the Dirichlet sampler, `weight`, `mean` and `sd` are posterior means
#' and `group_mean` is the mean of the assigned observations. For the
#' Metropolis-Hastings sampler, `weight` is the average assignment
#' probability and `mean` the mean of the assigned observations; it returns
#' no standard deviations. All values are on the data's scale.
#'
#' For a fit of several chains the summary also reports how far the chains
#' can be trusted: R-hat and bulk and tail effective sample sizes (computed
#' by [posterior::rhat()], [posterior::ess_bulk()] and
#' [posterior::ess_tail()]) of the log-likelihood and of each aligned weight,
#' mean and standard deviation; a variable whose draws are all equal (such
#' as the number of non-empty components when none is ever empty) is shown
#' as constant, which counts as agreement. Then the agreement of the chains'
#' hard assignments, how often components changed order within a chain
#' (label switching) and how often some component was empty. For the
#' Metropolis-Hastings sampler it states what its label step does (see
#' [fit_mixture()]) and how much that moves the groups of these data.
#'
#' For the Dirichlet and marginal samplers the summary also gives, for
#' every weight, mean and standard deviation, its posterior mean, posterior
#' standard deviation and central `level` interval, computed from the
#' recorded draws of all chains (the numbers of [tidy()][vantorel_tidiers]).
#' The Metropolis-Hastings sampler's recorded values are not draws from a
#' posterior, so it gives none.
#'
#' @param object A `"vantorel_fit"` object from [fit_mixture()].
#' @param level Probability of the central intervals, between 0 and 1.
#' @param x A `"summary.vantorel_fit"` object.
#' @param digits Significant digits of the printed numbers.
#' @param ... Not used.
#' @return `summary()` returns an object of class `"summary.vantorel_fit"`: a
#'   list with `call`, `method`, `n`, `k`, `settings`, `components` (the data
#'   frame described in [fit_mixture()]), `level`, `draws` (the number of
#'   recorded draws), `parameters` (for the Dirichlet and marginal samplers,
#'   one row per parameter: `term`, `component`, `parameter`, `estimate`,
#'   `std.error`, `conf.low`, `conf.high`, as from
#'   `tidy(object, conf.int = TRUE, conf.level = level)`; `NULL` for the
#'   Metropolis-Hastings sampler) and `confidence` (a named vector:
#'   mean, minimum, and the share of observations with confidence below 0.9),
#'   and for a fit of several chains `chains` (per chain: seeds, iterations
#'   run, reorderings), `interrupted`, `target` (for a fit by target, what
#'   its chains reached; see [fit_mixture()]) and `diagnostics` (a list:
#'   `convergence`, a data frame of `variable`, `rhat`, `ess_bulk`,
#'   `ess_tail` and `constant`; `assignments`, the share of observations all
#'   chains assign alike (`all_agree`) and the share two chains confidently
#'   assign differently (`differ`); `switching`, reorderings per chain and
#'   their share of the chain's kept iterations (every kept iteration,
#'   whether or not `thin` records it); `empty`, the share of draws with an
#'   empty component; `penalty_moved`, for the Metropolis-Hastings sampler
#'   the share of observations its crowding penalty moves).
#'   Its `print()` method returns its argument invisibly.
#' @export
#' @examples
#' set.seed(3)
#' fit <- fit_mixture(faithful$eruptions, k = 2, n_iter = 500)
#' s <- summary(fit, level = 0.9)
#' s
#' s$components
#' s$parameters
summary.vantorel_fit <- function(object, level = 0.95, ...) {
  level <- check_level(level, "level")
  conf <- object$confidence
  structure(
    list(
      call = object$call, method = object$method, n = length(object$y),
      k = object$k, settings = object$settings,
      components = object$components,
      level = level, draws = recorded_draws(object),
      parameters = if (draws_parameters(object$method)) {
        posterior_table(object, level)
      },
      confidence = c(mean = mean(conf), min = min(conf),
                     below_0.9 = mean(conf < 0.9)),
      chains = object$chains[c("seed", "shuffle_seed", "done", "reorderings")],
      interrupted = object$interrupted,
      target = object$target,
      diagnostics = object$diagnostics
    ),
    class = "summary.vantorel_fit"
  )
}

#' Component parameters of a mixture fit
#'
#' @param object A `"vantorel_fit"` object from [fit_mixture()].
#' @param ... Not used.
#' @return A matrix with one row per component and columns `weight`, `mean`
#'   and `sd`, on the data's scale (see [fit_mixture()] for what each means
#'   under each sampler; `sd` is `NA` for the Metropolis-Hastings sampler).
#' @export
#' @examples
#' set.seed(4)
#' coef(fit_mixture(faithful$eruptions, k = 2, n_iter = 500))
coef.vantorel_fit <- function(object, ...) {
  comp <- object$components
  out <- cbind(weight = comp$weight, mean = comp$mean, sd = comp$sd)
  rownames(out) <- as.character(comp$component)
  out
}

#' Assigned components of a mixture fit
#'
#' @param object A `"vantorel_fit"` object from [fit_mixture()].
#' @param ... Not used.
#' @return An integer vector, one element per observation: the component
#'   with the largest averaged assignment probability (ties go to the lower
#'   component).
#' @export
#' @examples
#' set.seed(5)
#' fit <- fit_mixture(faithful$eruptions, k = 2, n_iter = 500)
#' table(fitted(fit))
fitted.vantorel_fit <- function(object, ...) {
  object$groups
}

#' Assignment probabilities and predictive density of a mixture fit
#'
#' Without `newdata`, `type = "prob"` gives the fit's own assignment
#' probabilities of the data, averaged over the kept iterations of all
#' chains (`fit$probs`, the columns named by component), and
#' `type = "class"` its hard assignment (`fit$groups`, as [fitted()]); for
#' every sampler.
#'
#' With `newdata`, the probability that a value belongs to each component
#' is computed under one mixture, that of the posterior means of the
#' weights, means and standard deviations ([coef()]): the weight times the
#' normal density, normalised over the components. Every component enters
#' with its posterior parameters, including one to which no observation was
#' assigned. At the data this plug-in differs somewhat from the averaged
#' probabilities above (which average the probabilities, not the
#' parameters). It needs posterior means, which the Metropolis-Hastings
#' sampler does not return: for its fits this is an error.
#'
#' `type = "density"` gives the posterior predictive density at each value:
#' the mixture density \eqn{\sum_j w_j \phi(x; \mu_j, \sigma_j)}
#' averaged over the recorded draws of all chains (on the data's scale).
#' With `interval = "credible"` it also gives, at each value, the quantiles
#' of the draws' densities that bound a pointwise credible interval of the
#' given `level`. For a Metropolis-Hastings fit the density is the average
#' over its recorded draws, which are not a posterior's, and a credible
#' interval is refused.
#'
#' @param object A `"vantorel_fit"` object from [fit_mixture()].
#' @param newdata Numeric vector of values on the data's scale. Default: the
#'   data of the fit. Missing values give `NA`.
#' @param type `"prob"` for the matrix of probabilities, `"class"` for the
#'   most probable component of each value, `"density"` for the posterior
#'   predictive density at each value.
#' @param interval For `type = "density"`: `"none"`, or `"credible"` for a
#'   pointwise credible interval of the density.
#' @param level The probability of the credible interval.
#' @param ... Not used.
#' @return For `type = "prob"`, a matrix with one row per value and one
#'   column per component (rows sum to 1); for `type = "class"`, an integer
#'   vector; for `type = "density"`, a numeric vector, or with
#'   `interval = "credible"` a matrix with columns `fit`, `lower` and
#'   `upper`.
#' @export
#' @examples
#' set.seed(6)
#' fit <- fit_mixture(faithful$eruptions, k = 2, n_iter = 500, cores = 1)
#' head(predict(fit))
#' predict(fit, newdata = c(1.5, 3, 3.5, 5))
#' predict(fit, newdata = c(1.5, 3, 3.5, 5), type = "class")
#' predict(fit, newdata = c(1.5, 3, 3.5, 5), type = "density",
#'         interval = "credible")
predict.vantorel_fit <- function(object, newdata = NULL,
                                 type = c("prob", "class", "density"),
                                 interval = c("none", "credible"), level = 0.95,
                                 ...) {
  call <- rlang::current_env()
  type <- if (identical(type, c("prob", "class", "density"))) "prob" else
    check_choice(type, "type", c("prob", "class", "density"))
  interval <- if (identical(interval, c("none", "credible"))) "none" else
    check_choice(interval, "interval", c("none", "credible"))
  level <- check_level(level, "level", call)
  if (type == "density") {
    return(predict_density(object, newdata, interval, level, call))
  }
  if (interval != "none") {
    vantorel_abort(sprintf(
      "`interval` must be \"none\" for `type = \"%s\"`: only the density has a credible interval.",
      type), "value", call)
  }
  if (is.null(newdata)) {
    if (type == "class") {
      return(object$groups)
    }
    probs <- object$probs
    colnames(probs) <- as.character(seq_len(object$k))
    return(probs)
  }
  if (!draws_parameters(object$method)) {
    vantorel_abort(paste(
      "predict() needs posterior component parameters, which the Metropolis-Hastings",
      "sampler does not return. Use `fitted()` or `as.data.frame()` for the",
      "assignments of the data, or refit with `method = \"dirichlet\"`."),
      "unsupported", call)
  }
  if (!is_numeric_vector(newdata)) {
    vantorel_abort(sprintf("`newdata` must be a numeric vector, not %s.",
                           describe_value(newdata)), "type", call)
  }
  x <- as.double(newdata)
  comp <- object$components
  # Normalised on the log scale, so that values far from every component
  # still get probabilities rather than 0 / 0.
  probs <- log_normalise_rows(
    mixture_log_terms(x, comp$weight, comp$mean, comp$sd))$probs
  colnames(probs) <- as.character(seq_len(object$k))
  if (type == "class") {
    out <- max.col(probs, ties.method = "first")
    out[is.na(x)] <- NA_integer_
    return(out)
  }
  probs
}

#' One row per observation of a mixture fit
#'
#' @param x A `"vantorel_fit"` object from [fit_mixture()].
#' @param row.names,optional Not used.
#' @param ... Not used.
#' @return A data frame with columns `value` (the observation), `group` (its
#'   assigned component), `confidence` (its largest assignment probability)
#'   and `prob_1`, ..., `prob_k` (its assignment probabilities, averaged over
#'   the kept iterations).
#' @export
#' @examples
#' set.seed(7)
#' fit <- fit_mixture(faithful$eruptions, k = 2, n_iter = 500)
#' head(as.data.frame(fit))
as.data.frame.vantorel_fit <- function(x, row.names = NULL, optional = FALSE, ...) {
  probs <- x$probs
  colnames(probs) <- paste0("prob_", seq_len(x$k))
  data.frame(value = x$y, group = x$groups, confidence = x$confidence, probs)
}
