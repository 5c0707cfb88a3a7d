# The recorded draws of a fit and their conversions: for the posterior and
# coda packages, as matrices per parameter, their posterior means, and the
# trace plot.

#' Draws of a mixture fit for the posterior and coda packages
#'
#' The recorded draws of every chain, as an iterations x chains x variables
#' array: the aligned weights `weight[j]`, means `mean[j]` and standard
#' deviations `sd[j]` of the components (on the data's scale), the
#' observed-data log-likelihood `log_lik` and the number of non-empty
#' components `non_empty`. Every kept iteration is recorded unless the fit
#' was thinned (see [fit_mixture()]). The components are in the order of
#' their means within each chain, and the chains are aligned to one another
#' (see [fit_mixture()]).
#'
#' With the `as_draws()` method every function of the posterior package that
#' takes draws takes a fit: [posterior::summarise_draws()],
#' [posterior::as_draws_array()], [posterior::as_draws_df()],
#' [posterior::as_draws_matrix()], [posterior::as_draws_list()],
#' [posterior::as_draws_rvars()], [posterior::ndraws()] (iterations times
#' chains) and [posterior::variables()]. They keep every variable, including
#' the last weight (1 minus the others) and `non_empty`, which is often
#' constant (posterior reports `NA` for the R-hat and ESS of a constant
#' variable).
#'
#' [coda::as.mcmc.list()] leaves out what would make the covariance matrix
#' of the draws singular, so that [coda::gelman.diag()]'s multivariate
#' statistic (its default) can be computed: the last weight (the weights sum
#' to 1), `non_empty`, and any variable that is constant within every chain
#' (a Metropolis-Hastings fit's weights or standard deviations, for
#' instance, if they were not refreshed during the recorded iterations).
#' `all_variables = TRUE` keeps them all.
#'
#' For the Dirichlet sampler the recorded weights of an iteration are the
#' mean of their full conditional given its labels, (alpha + n_j) /
#' (k alpha + n), with the means and standard deviations of the iteration's
#' end; `log_lik` is computed at them. The marginal sampler records a draw
#' of the parameters given its labels.
#' For the Metropolis-Hastings sampler the recorded weights and standard
#' deviations are those its label step used in that iteration (its weights
#' are set from the group counts and its standard deviations refreshed every
#' 20 iterations, so their draws are not those of a posterior). Its draws
#' are converted all the same, for the trace and the convergence
#' diagnostics; the methods that treat the draws as a posterior
#' ([log_lik.vantorel_fit()], [loo.vantorel_fit()],
#' [posterior_predict.vantorel_fit()] and the like) refuse it.
#'
#' @param x A `"vantorel_fit"` object from [fit_mixture()].
#' @param all_variables `TRUE` to keep in the `mcmc.list` the variables left
#'   out by default (see Details).
#' @param ... Passed on to [posterior::as_draws_array()] or
#'   [posterior::as_draws_df()]; not used by the other methods.
#' @return `as_draws()` and `as_draws_array()`: a `draws_array`;
#'   `as_draws_df()`: a `draws_df` (posterior); `ndraws()`: the number of
#'   recorded draws over all chains; `variables()`: the names of the recorded
#'   variables; `as.mcmc.list()`: an `mcmc.list` (coda) with one chain per
#'   chain of the fit.
#' @name vantorel_draws
#' @examples
#' set.seed(9)
#' fit <- fit_mixture(faithful$eruptions, k = 2, n_iter = 400, chains = 2,
#'                    cores = 1)
#' if (requireNamespace("posterior", quietly = TRUE)) {
#'   posterior::summarise_draws(fit)
#'   posterior::ndraws(fit)
#'   posterior::variables(fit)
#'   head(posterior::as_draws_matrix(fit))
#' }
#' if (requireNamespace("coda", quietly = TRUE)) {
#'   mc <- coda::as.mcmc.list(fit)
#'   coda::varnames(mc)   # without weight[2] and non_empty
#'   coda::gelman.diag(mc)
#' }
NULL

#' @rdname vantorel_draws
#' @exportS3Method posterior::as_draws
as_draws.vantorel_fit <- function(x, ...) {
  posterior::as_draws_array(fit_draws(x))
}

#' @rdname vantorel_draws
#' @exportS3Method posterior::as_draws_array
as_draws_array.vantorel_fit <- function(x, ...) {
  posterior::as_draws_array(fit_draws(x), ...)
}

#' @rdname vantorel_draws
#' @exportS3Method posterior::as_draws_df
as_draws_df.vantorel_fit <- function(x, ...) {
  posterior::as_draws_df(posterior::as_draws_array(fit_draws(x)), ...)
}

#' @rdname vantorel_draws
#' @exportS3Method posterior::ndraws
ndraws.vantorel_fit <- function(x) {
  d <- dim(fit_draws(x))
  d[1L] * d[2L]
}

#' @rdname vantorel_draws
#' @exportS3Method posterior::variables
variables.vantorel_fit <- function(x, ...) {
  dimnames(fit_draws(x))[[3L]]
}

#' @rdname vantorel_draws
#' @exportS3Method coda::as.mcmc.list
as.mcmc.list.vantorel_fit <- function(x, all_variables = FALSE, ...) {
  check_flag(all_variables, "all_variables")
  draws <- fit_draws(x)
  if (!all_variables) {
    draws <- draws[, , mcmc_variables(draws, x$k), drop = FALSE]
  }
  iterations <- draws_iterations(x)
  thin <- x$settings$thin
  coda::as.mcmc.list(lapply(seq_len(dim(draws)[2L]), function(c) {
    m <- draws[, c, , drop = TRUE]
    dim(m) <- dim(draws)[c(1L, 3L)]
    colnames(m) <- dimnames(draws)[[3L]]
    coda::mcmc(m, start = iterations[1L], thin = thin)
  }))
}

# The variables whose draws can enter a covariance matrix together: without
# the last weight (the weights sum to 1), the count of non-empty components
# (a small integer, mostly constant) and whatever is constant within every
# chain, any of which makes gelman.diag()'s within-chain covariance singular.
mcmc_variables <- function(draws, k) {
  names <- dimnames(draws)[[3L]]
  left_out <- c(sprintf("weight[%d]", k), "non_empty")
  varies <- vapply(names, function(v) {
    values <- draws[, , v, drop = FALSE]
    dim(values) <- dim(draws)[1:2]
    any(apply(values, 2L, function(chain) length(unique(chain)) > 1L))
  }, logical(1))
  names[varies & !names %in% left_out]
}

fit_draws <- function(x) {
  if (is.null(x$draws)) {
    vantorel_abort(
      "`x` has no recorded draws (it was not made by `fit_mixture()`).",
      "unsupported", rlang::caller_env())
  }
  x$draws
}

# The 1-based iteration numbers of the recorded draws.
draws_iterations <- function(x) {
  first <- x$settings$burnin + 1L
  first + (seq_len(dim(x$draws)[1L]) - 1L) * x$settings$thin
}

# Posterior means of the recorded weights, means and sds (the data's scale),
# one row per component; NULL without draws.
draw_means <- function(draws, k) {
  if (is.null(draws) || dim(draws)[1L] == 0L) {
    return(NULL)
  }
  m <- colMeans(matrix(draws, ncol = dim(draws)[3L]))
  out <- cbind(weight = m[seq_len(k)], mean = m[k + seq_len(k)],
               sd = m[2L * k + seq_len(k)])
  rownames(out) <- as.character(seq_len(k))
  out
}

# The traces of the chosen variables, one panel each, one line per chain.
plot_trace <- function(x, variables, col) {
  draws <- fit_draws(x)
  available <- dimnames(draws)[[3L]]
  if (is.null(variables)) {
    variables <- c("log_lik", sprintf("mean[%d]", seq_len(x$k)))
  } else if (!is.character(variables) || length(variables) == 0L ||
             !all(variables %in% available)) {
    vantorel_abort(sprintf(
      "`variables` must name recorded variables (%s), not %s.",
      paste(available, collapse = ", "), describe_value(variables)),
      "value", rlang::current_env())
  }
  chains <- dim(draws)[2L]
  if (is.null(col) || length(col) != chains) {
    col <- grDevices::hcl.colors(max(chains, 2L), "Dark 3")[seq_len(chains)]
  }
  if (prod(graphics::par("mfrow")) == 1L && length(variables) > 1L) {
    cols <- if (length(variables) > 3L) 2L else 1L
    old <- graphics::par(mfrow = c(ceiling(length(variables) / cols), cols),
                         mar = c(3, 4, 2, 1), mgp = c(2, 0.7, 0))
    on.exit(graphics::par(old), add = TRUE)
  }
  iterations <- draws_iterations(x)
  for (v in variables) {
    values <- draws[, , v, drop = TRUE]
    dim(values) <- dim(draws)[1:2]
    graphics::matplot(iterations, values, type = "l", lty = 1, col = col,
                      xlab = "iteration", ylab = v, main = v)
  }
  graphics::legend("topright", legend = paste("chain", seq_len(chains)),
                   col = col, lty = 1, bty = "n", cex = 0.7)
}

# The number of non-empty components in every recorded draw of every chain.
fit_non_empty <- function(fit) {
  if (is.null(fit$draws) || dim(fit$draws)[1L] == 0L) {
    return(integer(0))
  }
  as.integer(fit$draws[, , "non_empty"])
}

# The recorded draws as draws x k matrices with the chain of each draw, or
# NULL when none was recorded.
fit_trace_draws <- function(fit) {
  d <- fit$draws
  if (is.null(d) || dim(d)[1L] == 0L) {
    return(NULL)
  }
  k <- fit$k
  take <- function(prefix) {
    m <- vapply(seq_len(k), function(j) as.vector(d[, , sprintf("%s[%d]", prefix, j)]),
                numeric(dim(d)[1L] * dim(d)[2L]))
    matrix(m, ncol = k)
  }
  list(weights = take("weight"), means = take("mean"), sds = take("sd"),
       chain = rep(seq_len(dim(d)[2L]), each = dim(d)[1L]))
}
