# The warnings a fit raises when it should not be trusted, and the limits
# beyond which each is raised.

# Limits above (or below) which a fit draws a warning.
trust_limits <- list(
  rhat = 1.01,          # R-hat of log_lik or of an aligned mean
  ess = 100,            # smallest bulk or tail ESS, per chain
  confident = 0.75,     # an assignment probability a chain is confident at
  assign_differ = 0.02, # share of observations two chains confidently assign
                        # to different components
  switch_rate = 0.01,   # share of a chain's kept iterations with a relabelling
  empty_share = 0.5,    # share of draws with an empty component
  penalty_moved = 0.05  # share of observations the MH crowding penalty moves
)

fit_warning <- function(message, kind) {
  rlang::warn(message, class = c(paste0("vantorel_warning_", kind),
                                 "vantorel_warning"))
}

# How to get longer chains (`short`: as an aside in parentheses): a
# marginal fit cannot be continued yet.
longer_chains <- function(fit, short = FALSE) {
  if (identical(fit$method, "marginal")) {
    "fit again with a larger `n_iter`"
  } else if (short) {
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
  # The Metropolis-Hastings sampler's weights and sds are set from the
  # labels (the sds only every 20 iterations), not drawn, so its effective
  # draws are judged on the log-likelihood and the means.
  watched <- !conv$constant & conv$variable != "non_empty" &
    (draws_parameters(fit$method) | conv$variable == "log_lik" |
       startsWith(conv$variable, "mean["))
  ess <- suppressWarnings(min(conv$ess_bulk[watched], conv$ess_tail[watched], na.rm = TRUE))
  if (is.finite(ess) && ess < lim$ess * chains) {
    fit_warning(sprintf(paste(
      "Too few effective draws: the smallest bulk or tail ESS is %s, below %d",
      "(%d per chain). Run longer chains: %s."),
      fmt(ess), as.integer(lim$ess * chains), as.integer(lim$ess),
      longer_chains(fit)), "low_ess")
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
