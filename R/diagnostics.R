# Diagnostics of a fit's chains: convergence measures of the recorded draws
# (from the posterior package), agreement of the chains' hard assignments,
# label switching, empty components and, for the Metropolis-Hastings
# sampler, how much its crowding penalty moves observations.  The warnings
# raised on them are in warnings.R.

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
# that every chain assigns to the same (aligned) component, and the share
# that two chains assign to different components although both are
# confident (largest probability at least trust_limits$confident).
# `assignments`: each chain's hard assignment from its aligned
# probabilities and its confidence, n x chains matrices `group` and
# `confidence` (vt_chains_pool()).
assignment_agreement <- function(assignments) {
  groups <- assignments$group
  best <- assignments$confidence
  row_range <- function(m) {
    cols <- as.data.frame(m)
    list(lo = do.call(pmin, c(cols, na.rm = TRUE)),
         hi = do.call(pmax, c(cols, na.rm = TRUE)))
  }
  all_groups <- row_range(groups)
  same <- all_groups$lo == all_groups$hi
  confident <- groups
  confident[is.na(best) | best < trust_limits$confident] <- NA
  sure <- suppressWarnings(row_range(confident))
  differ <- !is.na(sure$lo) & !is.na(sure$hi) & sure$lo != sure$hi
  list(all_agree = mean(same), differ = mean(differ))
}

# The Metropolis-Hastings label step multiplies a component's probability by
# exp(-0.01) for every other observation in it, which pulls the groups of
# large data toward equal sizes, and the fit's parameters follow the groups
# so pulled.  To see how much that matters for the data at hand, the same
# normal mixture is fitted without the factor by EM (the EM of the start
# rule, start.R), started from the fit's parameters (posterior means of the
# recorded weights, means and sds) with the sampler's floor on the sds; the
# measure is the share of observations whose group differs between the fit
# and that refit.  Evaluated at the fit's parameters alone, without letting
# them follow, the factor would understate the effect on small data, where
# the parameters have already adapted to the pulled groups.  Where the
# sampler's groups differ from EM's by another mode rather than by the pull,
# the refit stays at the fit's groups; the chains' disagreement reports such
# modes.  `x` and `params` are on the scale of the fit, where the sampler's
# floor is `mh_sd_floor`.
penalty_effect <- function(x, groups, params, sd_floor = mh_sd_floor) {
  sds <- pmax(params[, "sd"], sd_floor)
  start <- em_e_step(x, params[, "weight"], params[, "mean"], sds^2)
  # A component may empty out: that is the pull being undone, so the run
  # goes on while it keeps any weight at all.
  em <- em_mixture(x, start$resp, var_floor = sd_floor^2, min_size = 1e-8)
  refit <- max.col(em$resp, ties.method = "first")
  mean(refit != groups)
}

# The Metropolis-Hastings sampler keeps its standard deviations at this
# floor or above, on the scale of the fit.
mh_sd_floor <- 0.2

# Everything summary() reports about the chains and the warnings rest on.
fit_diagnostics <- function(fit, assignments, reorderings,
                            convergence = convergence_table(fit$draws)) {
  draws <- fit$draws
  k <- fit$k
  recorded <- dim(draws)[1L]
  empty_draws <- draws[, , "non_empty"] < k
  penalty <- if (fit$method == "metropolis" && recorded > 0L) {
    s <- fit$settings
    params <- draw_means(draws, k)
    params[, "mean"] <- (params[, "mean"] - s$center) / s$unit
    params[, "sd"] <- params[, "sd"] / s$unit
    penalty_effect((fit$y - s$center) / s$unit, fit$groups, params)
  } else {
    NA_real_
  }
  list(
    convergence = convergence,
    assignments = assignment_agreement(assignments),
    switching = switching_rates(reorderings, fit$chains$done, fit$settings$burnin),
    empty = if (recorded > 0L) mean(empty_draws) else NA_real_,
    penalty_moved = penalty
  )
}

# Label switches per chain and their rate: the chains compare the order of
# their components at every kept iteration, recorded or not, so the
# reorderings are divided by the kept iterations, not by the recorded draws
# (which thinning makes fewer).
switching_rates <- function(reorderings, done, burnin) {
  kept <- pmax(0L, done - burnin)
  data.frame(chain = seq_along(reorderings), reorderings = reorderings,
             rate = ifelse(kept > 0L, reorderings / kept, NA_real_))
}
