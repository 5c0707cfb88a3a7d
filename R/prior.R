#' The prior of the mixture model
#'
#' The priors of the weights, means and standard deviations of the mixture,
#' for `fit_mixture(method = "marginal", prior = )`. The defaults are the
#' model every sampler of the package fits:
#' \deqn{w \sim \mathrm{Dirichlet}(\alpha, \ldots, \alpha), \quad
#'   \mu_j \sim N(m_j, s^2), \quad
#'   1/\sigma_j^2 \sim \mathrm{Gamma}(a, \textrm{rate } b)
#'   \textrm{ truncated to } \sigma_j \ge f.}{
#'   w ~ Dirichlet(alpha, ..., alpha), mu_j ~ N(m_j, s^2),
#'   1 / sigma_j^2 ~ Gamma(a, rate b) truncated to sigma_j >= f.}
#' Every number except the centres is read in the unit of the priors (see
#' the section on it in [fit_mixture()]): `mean_sd` and `sd_floor` in that
#' unit, `precision_rate` in its square. The Dirichlet and
#' Metropolis-Hastings samplers fix this prior at its defaults and refuse
#' any other.
#'
#' @param mean_centres The centres \eqn{m_j}{m_j} of the means' priors on
#'   the data's scale, one per component, or `NULL` (default) for the
#'   initial means (`mu_init`), as the other samplers have it. Given, the
#'   initial means are only where the chains start.
#' @param mean_sd Standard deviation \eqn{s}{s} of each mean's prior, a
#'   finite number > 0 (default 1).
#' @param precision_shape,precision_rate Shape \eqn{a}{a} (default 3) and
#'   rate \eqn{b}{b} (default 1) of the gamma prior of each precision,
#'   finite numbers > 0.
#' @param sd_floor The least standard deviation \eqn{f}{f} of a component, a
#'   finite number >= 0 (default 0.1). A floor keeps a component from
#'   collapsing onto a single value, where the likelihood is unbounded.
#' @param alpha Concentration \eqn{\alpha}{alpha} of the symmetric
#'   Dirichlet prior of the weights, a finite number > 0 (default 1).
#' @return An object of class `"vantorel_prior"`: a list of the arguments.
#' @seealso [fit_mixture()], [prior_summary()]
#' @export
#' @examples
#' mixture_prior()
#' # Wider priors of the means, a lower floor:
#' mixture_prior(mean_sd = 2, sd_floor = 0.05)
mixture_prior <- function(mean_centres = NULL, mean_sd = 1,
                          precision_shape = 3, precision_rate = 1,
                          sd_floor = 0.1, alpha = 1) {
  if (!is.null(mean_centres)) {
    if (!is_numeric_vector(mean_centres) || length(mean_centres) == 0L ||
        !all(is.finite(mean_centres))) {
      vantorel_abort(sprintf(paste(
        "`mean_centres` must be NULL or a numeric vector of finite values,",
        "not %s."), describe_value(mean_centres)),
        if (is.numeric(mean_centres)) "value" else "type", rlang::current_env())
    }
    mean_centres <- as.double(mean_centres)
  }
  check_positive(mean_sd, "mean_sd")
  check_positive(precision_shape, "precision_shape")
  check_positive(precision_rate, "precision_rate")
  if (!is_number(sd_floor) || !is.finite(sd_floor) || sd_floor < 0) {
    vantorel_abort(sprintf(
      "`sd_floor` must be a finite number of at least 0, not %s.",
      describe_value(sd_floor)), number_fault(sd_floor), rlang::current_env())
  }
  check_positive(alpha, "alpha")
  structure(list(mean_centres = mean_centres, mean_sd = as.double(mean_sd),
                 precision_shape = as.double(precision_shape),
                 precision_rate = as.double(precision_rate),
                 sd_floor = as.double(sd_floor), alpha = as.double(alpha)),
            class = "vantorel_prior")
}

#' @export
print.vantorel_prior <- function(x, ...) {
  cat("Mixture prior\n")
  prior_lines(x, NULL)
  invisible(x)
}

# The prior as printed by print(prior) and print(summary(fit)); with a
# unit, each number is also shown on the data's scale.
prior_lines <- function(prior, unit) {
  if (is.null(prior)) return(invisible())
  on_data <- function(x, power = 1) {
    if (is.null(unit) || unit == 1) "" else
      sprintf(" (%s on the data's scale)", format(signif(x * unit^power, 4)))
  }
  centres <- if (is.null(prior$mean_centres)) "the initial means" else
    paste(format(signif(prior$mean_centres, 4)), collapse = ", ")
  cat(sprintf("Prior: weights ~ Dirichlet(%s); means ~ N(centre, %s^2)%s, centres %s\n",
              format(prior$alpha), format(prior$mean_sd),
              on_data(prior$mean_sd), centres))
  cat(sprintf("       1/sd^2 ~ Gamma(%s, rate %s)%s, sd >= %s%s\n",
              format(prior$precision_shape), format(prior$precision_rate),
              on_data(prior$precision_rate, 2), format(prior$sd_floor),
              on_data(prior$sd_floor)))
  invisible()
}

# The prior of a fit: NULL is the default one; anything else must be a
# prior from mixture_prior(), and only the marginal sampler takes one
# other than the default.
check_prior <- function(prior, method, k, call = rlang::caller_env()) {
  if (is.null(prior)) {
    return(mixture_prior())
  }
  if (!inherits(prior, "vantorel_prior") || !is.list(prior)) {
    vantorel_abort(sprintf(
      "`prior` must be a prior from `mixture_prior()`, not %s.",
      describe_value(prior)), "type", call)
  }
  # Rebuilt through the constructor, so an altered prior is checked again.
  fields <- unclass(prior)
  prior <- do.call(mixture_prior,
                   fields[intersect(names(fields), names(formals(mixture_prior)))])
  if (method != "marginal" && !identical(prior, mixture_prior())) {
    vantorel_abort(sprintf(paste(
      "`prior` can be set only for `method = \"marginal\"`; the %s has its",
      "own fixed prior. Leave `prior` out or use `method = \"marginal\"`."),
      method_label(method)), "unsupported", call)
  }
  if (!is.null(prior$mean_centres) && length(prior$mean_centres) != k) {
    vantorel_abort(sprintf(paste(
      "`prior$mean_centres` must have one centre per component (%d), not %d."),
      k, length(prior$mean_centres)), "value", call)
  }
  prior
}

#' Summarise the prior of a fit
#'
#' @param object A fit from [fit_mixture()].
#' @param ... Not used.
#' @return The fit's prior, an object of class `"vantorel_prior"` (see
#'   [mixture_prior()]), with the centres of the means' priors on the
#'   data's scale filled in. Fits made before priors could be set have the
#'   default prior.
#' @export
prior_summary <- function(object, ...) {
  UseMethod("prior_summary")
}

#' @rdname prior_summary
#' @export
prior_summary.vantorel_fit <- function(object, ...) {
  prior <- object$settings$prior
  if (is.null(prior)) prior <- mixture_prior()
  if (is.null(prior$mean_centres)) prior$mean_centres <- object$mu_init
  prior
}
