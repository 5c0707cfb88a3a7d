# Diagnostics of a fit's chains: convergence measures of the recorded draws
# (from the posterior package), agreement of the chains' hard assignments,
# label switching, empty components and, for the Metropolis-Hastings
# sampler, how much its crowding penalty moves observations.  The warnings
# raised on them are in warnings.R.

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
