# The warnings a fit raises when it should not be trusted, and the limits
# beyond which each is raised.

# Limits above (or below) which a fit draws a warning.  A value at its
# limit passes: R-hat 1.01 and an ESS of 400 are trusted.
trust_limits <- list(
  rhat = 1.01,          # R-hat of any weight, mean, sd or the log-likelihood
  ess = 400,            # bulk and tail ESS, in total over all chains: what a
                        # summary rests on does not grow with the chains
  confident = 0.75,     # an assignment probability a chain is confident at
  assign_differ = 0.02, # share of observations two chains confidently assign
                        # to different components
  switch_rate = 0.01,   # share of a chain's kept iterations with a relabelling
  empty_share = 0.5,    # share of draws with an empty component
  penalty_moved = 0.05  # share of observations the MH crowding penalty moves
)

# Which rows of a convergence table (convergence_table()) a fit is judged
# on.  R-hat: every weight, mean and sd and the log-likelihood that is not
# constant, since chains in different modes may agree on the means yet not
# on the spreads or sizes of the groups.  ESS: the same, except that the
# Metropolis-Hastings sampler sets its weights from the labels and its sds
# only every 20 iterations rather than drawing them, so its effective draws
# are those of the log-likelihood and the means.
judged_variables <- function(conv, method) {
  v <- conv$variable
  params <- grepl("^(weight|mean|sd)\\[", v) | v == "log_lik"
  rhat <- params & !conv$constant
  drawn <- method != "metropolis" | v == "log_lik" | startsWith(v, "mean[")
  list(rhat = rhat, ess = rhat & drawn)
}

# How far a fit's draws are from the limits: the R-hat of each judged
# variable above its limit (only with several chains, whose agreement
# R-hat measures), the largest R-hat, and the smallest bulk or tail ESS
# with the variable that has it.  A judged variable without an R-hat or ESS
# (too few draws to compute one) has not reached the limits.
convergence_status <- function(conv, method, chains, limits = trust_limits) {
  judged <- judged_variables(conv, method)
  use_rhat <- judged$rhat & chains > 1L
  rhat <- conv$rhat[use_rhat]
  high <- use_rhat & !is.na(conv$rhat) & conv$rhat > limits$rhat
  # The smaller of the two, or the one there is.
  each <- pmin(conv$ess_bulk, conv$ess_tail, na.rm = TRUE)
  ess <- each[judged$ess]
  low <- judged$ess & !is.na(each) & each < limits$ess
  smallest <- if (any(!is.na(ess))) which.min(ess) else NA_integer_
  list(
    rhat = if (any(!is.na(rhat))) max(rhat, na.rm = TRUE) else NA_real_,
    rhat_high = conv$variable[high],
    ess = if (is.na(smallest)) NA_real_ else ess[smallest],
    ess_variable = if (is.na(smallest)) NA_character_ else conv$variable[judged$ess][smallest],
    ess_low = conv$variable[low],
    reached = !any(high) && !any(low) && !anyNA(rhat) && !anyNA(ess) &&
      any(judged$ess)
  )
}

fit_warning <- function(message, kind) {
  rlang::warn(message, class = c(paste0("vantorel_warning_", kind),
                                 "vantorel_warning"))
}

# How to get longer chains (`short`: as an aside in parentheses).
longer_chains <- function(fit, short = FALSE) {
  if (short) {
    "`continue_fit(fit, n_iter = )`"
  } else {
    "`continue_fit(fit, n_iter = )` adds iterations"
  }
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
  status <- convergence_status(conv, fit$method, chains, lim)
  if (nrow(conv) > 0L && chains > 1L) {
    high <- status$rhat_high
    differ <- d$assignments$differ
    if (length(high) > 0L || differ > lim$assign_differ) {
      reasons <- c(
        if (length(high) > 0L) sprintf("R-hat above %s for %s (largest %s)", lim$rhat,
                                       paste(high, collapse = ", "),
                                       formatC(status$rhat, format = "f", digits = 3)),
        if (differ > lim$assign_differ) sprintf(
          "the chains confidently assign %s%% of the observations to different components",
          fmt(100 * differ, 2))
      )
      fit_warning(paste0(
        "The ", chains, " chains disagree: ", paste(reasons, collapse = "; "),
        ". They have found different solutions or not yet mixed: compare them with ",
        "plot(fit, type = \"trace\"), run longer chains (", longer_chains(fit, short = TRUE), ") or try another `k`",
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
  # A fit by target that stopped at its bound says what its draws reached,
  # the smallest ESS among it.
  missed <- !is.null(fit$target) && isFALSE(fit$target$reached)
  if (missed) {
    warn_target_missed(fit)
  }
  if (length(status$ess_low) > 0L && !missed) {
    fit_warning(sprintf(paste(
      "Too few effective draws: the smallest bulk or tail ESS is %s (%s), below",
      "%d in total over the %d chain%s. Run longer chains: %s."),
      fmt(status$ess), status$ess_variable, as.integer(lim$ess), chains,
      if (chains == 1L) "" else "s", longer_chains(fit)), "low_ess")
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
