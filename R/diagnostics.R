# Diagnostics of a fit's chains: convergence measures of the recorded draws
# (from the posterior package), agreement of the chains' hard assignments,
# label switching, empty components and, for the Metropolis-Hastings
# sampler, how much its crowding penalty moves observations; the warnings
# raised when a fit should not be trusted; and the draws for the posterior
# and coda packages.

# Limits above (or below) which a fit draws a warning.
trust_limits <- list(
  rhat = 1.01,          # R-hat of log_lik or of an aligned mean
  ess = 100,            # smallest bulk or tail ESS, per chain
  assign_differ = 0.02, # share of observations the chains assign differently
  switch_rate = 0.01,   # share of a chain's kept iterations with a relabelling
  empty_share = 0.5,    # share of draws with an empty component
  penalty_moved = 0.05  # share of observations the MH crowding penalty moves
)

# Adjusted Rand index of two partitions.
adjusted_rand <- function(a, b) {
  tab <- table(a, b)
  pairs <- function(x) sum(x * (x - 1) / 2)
  index <- pairs(tab)
  rows <- pairs(rowSums(tab))
  cols <- pairs(colSums(tab))
  expected <- rows * cols / pairs(length(a))
  top <- (rows + cols) / 2
  if (top == expected) {
    return(1)
  }
  (index - expected) / (top - expected)
}

# R-hat and bulk and tail ESS of every recorded variable, from posterior.  A
# variable whose draws are all equal (such as the number of non-empty
# components when no component is ever empty) has no R-hat or ESS; it is
# marked `constant` and counts as agreeing.
convergence_table <- function(draws) {
  variables <- dimnames(draws)[[3L]]
  usable <- dim(draws)[1L] >= 4L
  one <- function(v, measure) {
    x <- draws[, , v, drop = TRUE]
    dim(x) <- dim(draws)[1:2]
    if (!usable || all(x == x[1L])) NA_real_ else measure(x)
  }
  constant <- vapply(variables, function(v) {
    x <- draws[, , v]
    usable && all(x == x[1L])
  }, TRUE)
  data.frame(
    variable = variables,
    rhat = vapply(variables, one, 0, measure = posterior::rhat),
    ess_bulk = vapply(variables, one, 0, measure = posterior::ess_bulk),
    ess_tail = vapply(variables, one, 0, measure = posterior::ess_tail),
    constant = unname(constant),
    row.names = NULL
  )
}

# How far the chains' hard assignments agree: the share of observations
# that every chain assigns to the same (aligned) component, the share that
# some chain assigns elsewhere although both chains are confident (largest
# probability at least 0.75), and the smallest adjusted Rand index between
# two chains.
assignment_agreement <- function(chain_probs) {
  hard <- lapply(chain_probs, hard_assignment)
  groups <- vapply(hard, function(h) h$group, integer(nrow(chain_probs[[1L]])))
  groups <- matrix(groups, ncol = length(chain_probs))
  best <- vapply(hard, function(h) h$best, numeric(nrow(chain_probs[[1L]])))
  best <- matrix(best, ncol = length(chain_probs))
  row_range <- function(m) {
    cols <- as.data.frame(m)
    list(lo = do.call(pmin, c(cols, na.rm = TRUE)),
         hi = do.call(pmax, c(cols, na.rm = TRUE)))
  }
  all_groups <- row_range(groups)
  same <- all_groups$lo == all_groups$hi
  confident <- groups
  confident[is.na(best) | best < 0.75] <- NA
  sure <- suppressWarnings(row_range(confident))
  differ <- !is.na(sure$lo) & !is.na(sure$hi) & sure$lo != sure$hi
  chains <- ncol(groups)
  ari <- 1
  if (chains > 1L) {
    for (a in seq_len(chains - 1L)) {
      for (b in (a + 1L):chains) {
        ari <- min(ari, adjusted_rand(groups[, a], groups[, b]))
      }
    }
  }
  list(all_agree = mean(same), differ = mean(differ), min_ari = ari)
}

# The Metropolis-Hastings label step multiplies a component's probability by
# exp(-0.01) for every other observation in it, which pulls the groups of
# large data toward equal sizes, and the fit's parameters follow the groups
# so pulled.  To see how much that matters for the data at hand, the same
# normal mixture is fitted without the factor by EM, started from the fit's
# parameters (posterior means of the recorded weights, means and sds) with
# the sampler's floor on the sds; the measure is the share of observations
# whose group differs between the fit and that refit.  With the default
# settings and seeds 1 to 3: on faithful's eruptions (k = 2) 0.7%; on
# precip (k = 2) 14% to 23%, on the galaxies (k = 3) 13%, on
# MASS::geyser's waiting times (k = 2) 9%, and on 10^4 draws from a 70:30
# mixture 11%.  Evaluated at the fit's parameters alone, without letting
# them follow, the factor moves 0%, 3%, 7%, 4% and 60% of them: that
# understates the effect on small data, where the parameters have already
# adapted to the pulled groups.  On log(islands) (k = 2) the refit stays at
# the fit's groups (0% to 4%): there the sampler's groups differ from EM's
# by a different mode, which the chains' disagreement reports.
penalty_effect <- function(y, groups, params, sd_floor, iterations = 50L) {
  k <- nrow(params)
  w <- params[, "weight"]
  mu <- params[, "mean"]
  sd <- pmax(params[, "sd"], sd_floor)
  resp <- NULL
  for (it in seq_len(iterations)) {
    score <- vapply(seq_len(k), function(j) {
      log(w[j]) + stats::dnorm(y, mu[j], sd[j], log = TRUE)
    }, numeric(length(y)))
    score <- matrix(score, ncol = k)
    resp <- exp(score - row_max(score))
    resp <- resp / rowSums(resp)
    size <- colSums(resp)
    if (any(size < 1e-8)) {
      break
    }
    old <- c(w, mu, sd)
    w <- size / length(y)
    mu <- colSums(resp * y) / size
    sd <- pmax(sd_floor, sqrt(colSums(resp * outer(y, mu, "-")^2) / size))
    if (max(abs(c(w, mu, sd) - old)) < 1e-8 * max(1, abs(mu))) {
      break
    }
  }
  refit <- max.col(resp, ties.method = "first")
  mean(refit != groups)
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

# Everything summary() reports about the chains and the warnings rest on.
fit_diagnostics <- function(fit, chain_probs, reorderings) {
  draws <- fit$draws
  k <- fit$k
  kept <- dim(draws)[1L]
  empty_draws <- draws[, , "non_empty"] < k
  penalty <- if (fit$method == "metropolis" && kept > 0L) {
    # The sampler keeps its sds at 0.2 or more on the scale of the fit.
    penalty_effect(fit$y, fit$groups, draw_means(draws, k),
                   0.2 * fit$settings$unit)
  } else {
    NA_real_
  }
  list(
    convergence = convergence_table(draws),
    assignments = assignment_agreement(chain_probs),
    switching = data.frame(chain = seq_along(reorderings),
                           reorderings = reorderings,
                           rate = if (kept > 0L) reorderings / kept else NA_real_),
    empty = if (kept > 0L) mean(empty_draws) else NA_real_,
    penalty_moved = penalty
  )
}

# ---- Warnings ----------------------------------------------------------------

fit_warning <- function(message, kind) {
  rlang::warn(message, class = c(paste0("vantorel_warning_", kind),
                                 "vantorel_warning"))
}

fmt <- function(x, digits = 3) {
  format(signif(x, digits))
}

# Raises one warning per reason not to trust the fit, each saying what to do.
warn_untrusted <- function(fit) {
  d <- fit$diagnostics
  lim <- trust_limits
  conv <- d$convergence
  chains <- fit$settings$chains
  if (nrow(conv) > 0L && chains > 1L) {
    watched <- conv$variable == "log_lik" | startsWith(conv$variable, "mean[")
    high <- watched & !is.na(conv$rhat) & conv$rhat > lim$rhat
    differ <- d$assignments$differ
    if (any(high) || differ > lim$assign_differ) {
      reasons <- c(
        if (any(high)) sprintf("R-hat above %s for %s (largest %s)", lim$rhat,
                               paste(conv$variable[high], collapse = ", "),
                               formatC(max(conv$rhat[high]), format = "f", digits = 3)),
        if (differ > lim$assign_differ) sprintf(
          "the chains confidently assign %s%% of the observations to different components (smallest adjusted Rand index between two chains %s)",
          fmt(100 * differ, 2), fmt(d$assignments$min_ari, 2))
      )
      fit_warning(paste0(
        "The ", chains, " chains disagree: ", paste(reasons, collapse = "; "),
        ". They have found different solutions or not yet mixed: compare them with ",
        "plot(fit, type = \"trace\"), run longer chains (`continue_fit(fit, n_iter = )`) or try another `k`",
        if (fit$method == "metropolis") ", or method = \"dirichlet\"" else "", "."),
        "chains_disagree")
    }
  }
  sw <- d$switching
  if (any(!is.na(sw$rate) & sw$rate > lim$switch_rate)) {
    fit_warning(sprintf(paste(
      "Labels switched within chains: components changed order in up to %s%% of a",
      "chain's kept iterations. Components overlap, so their separate parameters",
      "are not well identified; consider fewer components (`k`)."),
      fmt(100 * max(sw$rate, na.rm = TRUE), 2)), "label_switching")
  }
  if (!is.na(d$empty) && d$empty > lim$empty_share) {
    fit_warning(sprintf(paste(
      "Some component was empty in %s%% of the draws: the data support fewer",
      "than k = %d components. Fit a smaller `k`."),
      fmt(100 * d$empty, 2), fit$k), "empty_components")
  }
  # The Metropolis-Hastings sampler's weights and sds are set from the
  # labels (the sds only every 20 iterations), not drawn, so its effective
  # draws are judged on the log-likelihood and the means.
  watched <- !conv$constant & conv$variable != "non_empty" &
    (fit$method == "dirichlet" | conv$variable == "log_lik" |
       startsWith(conv$variable, "mean["))
  ess <- suppressWarnings(min(conv$ess_bulk[watched], conv$ess_tail[watched], na.rm = TRUE))
  if (is.finite(ess) && ess < lim$ess * chains) {
    fit_warning(sprintf(paste(
      "Too few effective draws: the smallest bulk or tail ESS is %s, below %d",
      "(%d per chain). Run longer chains: `continue_fit(fit, n_iter = )` adds iterations."),
      fmt(ess), as.integer(lim$ess * chains), as.integer(lim$ess)), "low_ess")
  }
  if (!is.na(d$penalty_moved) && d$penalty_moved > lim$penalty_moved) {
    fit_warning(sprintf(paste(
      "The Metropolis-Hastings label step lowers a component's probability by",
      "exp(-0.01) for each other observation in it, which pulls the groups toward",
      "equal sizes: the same mixture fitted without that factor (by EM from this",
      "fit's parameters) puts %s%% of the observations in another group. Use",
      "method = \"dirichlet\" for groups and weights that follow the data."),
      fmt(100 * d$penalty_moved, 2)), "metropolis_penalty")
  }
  invisible(fit)
}

# ---- Draws for posterior and coda ---------------------------------------------

#' Draws of a mixture fit for the posterior and coda packages
#'
#' The recorded draws of every chain, as an iterations x chains x variables
#' array: the aligned weights `weight[j]`, means `mean[j]` and standard
#' deviations `sd[j]` of the components (on the data's scale), the
#' observed-data log-likelihood `log_lik` and the number of non-empty
#' components `non_empty`. Every kept iteration is recorded unless the fit
#' was thinned (see [fit_mixture()]). The components are in the order of
#' their means within each chain, and the chains are aligned to the first.
#'
#' For the Metropolis-Hastings sampler the recorded weights and standard
#' deviations are those its label step used in that iteration (its weights
#' are set from the group counts and its standard deviations refreshed every
#' 20 iterations, so their draws are not those of a posterior).
#'
#' @param x A `"vantorel_fit"` object from [fit_mixture()].
#' @param ... Passed on to [posterior::as_draws_array()] or
#'   [posterior::as_draws_df()].
#' @return A `draws_array` or `draws_df` object (posterior), or an
#'   `mcmc.list` (coda), with one chain per chain of the fit.
#' @name vantorel_draws
#' @examples
#' set.seed(9)
#' fit <- fit_mixture(faithful$eruptions, k = 2, n_iter = 400, chains = 2,
#'                    cores = 1)
#' if (requireNamespace("posterior", quietly = TRUE)) {
#'   d <- posterior::as_draws_array(fit)
#'   posterior::summarise_draws(d)
#' }
#' if (requireNamespace("coda", quietly = TRUE)) {
#'   coda::gelman.diag(coda::as.mcmc.list(fit)[, c("log_lik", "mean[1]")])
#' }
NULL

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
#' @exportS3Method coda::as.mcmc.list
as.mcmc.list.vantorel_fit <- function(x, ...) {
  draws <- fit_draws(x)
  iterations <- draws_iterations(x)
  thin <- x$settings$thin
  coda::as.mcmc.list(lapply(seq_len(dim(draws)[2L]), function(c) {
    m <- draws[, c, , drop = TRUE]
    dim(m) <- dim(draws)[c(1L, 3L)]
    colnames(m) <- dimnames(draws)[[3L]]
    coda::mcmc(m, start = iterations[1L], thin = thin)
  }))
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

# ---- Printing ----------------------------------------------------------------

interrupted_note <- function(x) {
  if (isTRUE(x$interrupted)) {
    cat(sprintf(paste0(
      "Interrupted after %d of %d iterations per chain; ",
      "`continue_fit()` runs the rest.\n"),
      x$chains$done[1L], x$settings$n_iter))
    if (x$chains$done[1L] <= x$settings$burnin) {
      cat("No iteration after the burn-in has run yet: the values below mean nothing.\n")
    }
  }
}

# One line for print(): the worst R-hat and smallest ESS of the watched
# variables.
convergence_line <- function(d, digits) {
  if (is.null(d) || nrow(d$convergence) == 0L) {
    return(invisible())
  }
  conv <- d$convergence[!d$convergence$constant, , drop = FALSE]
  if (nrow(conv) == 0L || all(is.na(conv$rhat))) {
    return(invisible())
  }
  cat(sprintf(
    "\nLargest R-hat %s, smallest bulk ESS %s; see summary() for the diagnostics.\n",
    format(signif(max(conv$rhat, na.rm = TRUE), 4)),
    format(round(min(conv$ess_bulk, na.rm = TRUE)))))
}

print_diagnostics <- function(x, digits) {
  d <- x$diagnostics
  kept <- max(0L, x$chains$done[1L] - x$settings$burnin)
  cat(sprintf("\nChains: %d, each with %d kept iterations (%d draws recorded, thin %d)\n",
              length(x$chains$done), kept,
              length(x$chains$done) * ceiling(kept / x$settings$thin),
              x$settings$thin))
  conv <- d$convergence
  if (nrow(conv) > 0L) {
    cat("Convergence (R-hat and bulk and tail ESS from the posterior package):\n")
    shown <- conv[conv$variable != "non_empty" | !conv$constant, , drop = FALSE]
    tab <- data.frame(
      variable = shown$variable,
      rhat = ifelse(shown$constant, "constant",
                    ifelse(is.na(shown$rhat), "-", formatC(shown$rhat, format = "f", digits = 3))),
      ess_bulk = ifelse(is.na(shown$ess_bulk), "-", format(round(shown$ess_bulk))),
      ess_tail = ifelse(is.na(shown$ess_tail), "-", format(round(shown$ess_tail)))
    )
    print(tab, row.names = FALSE, right = TRUE)
    if (any(conv$constant)) {
      cat(sprintf("Constant in every draw of every chain (so the chains agree): %s\n",
                  paste(conv$variable[conv$constant], collapse = ", ")))
    }
  }
  a <- d$assignments
  cat(sprintf(paste0(
    "Hard assignments: every chain assigns %s%% of the observations alike; ",
    "smallest adjusted Rand index between two chains %s\n"),
    format(round(100 * a$all_agree, 1)), format(signif(a$min_ari, 3))))
  sw <- d$switching
  cat(sprintf(paste0(
    "Label switching: components changed order %d times in all (at most %s%% ",
    "of a chain's kept iterations)\n"),
    sum(sw$reorderings), format(round(100 * max(c(0, sw$rate), na.rm = TRUE), 2))))
  if (!is.na(d$empty)) {
    cat(sprintf("Some component empty in %s%% of the draws\n",
                format(round(100 * d$empty, 1))))
  }
  if (x$method == "metropolis") {
    cat(paste0(
      "\nThe Metropolis-Hastings label step lowers a component's probability by\n",
      "a factor exp(-0.01) for each other observation in it, which pulls large\n",
      "data toward groups of equal size; its weights are average assignment\n",
      "probabilities. Use method = \"dirichlet\" where the weights matter.\n"))
    if (!is.na(d$penalty_moved)) {
      cat(sprintf(paste0(
        "Here the same mixture fitted without that factor (by EM from this\n",
        "fit's parameters) puts %s%% of the observations in another group.\n"),
        format(round(100 * d$penalty_moved, 1))))
    }
  }
}
