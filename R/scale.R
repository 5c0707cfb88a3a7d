# The unit in which the samplers' fixed priors act.
#
# The compiled samplers state their priors in absolute numbers: a normal
# prior with sd 1 on each mean around its prior centre, a Gamma(3, 1) prior
# on each precision and floors of 0.1 or 0.2 on the sds.  fit_mixture()
# divides the centred data by a unit before the fit, so that these numbers
# are read in that unit.  Which unit serves best is a property of the data:
# the precision prior weighs as much as six observations with a variance of
# a third of a unit squared, so a group whose own sd is well below the unit
# has its sd pulled up towards it, while a unit far below every group's
# spread lets the mean prior hold each mean near its start.

scale_rules <- c("within", "sd", "none")

# Checks the `scale` argument (with the older `standardize` flag) and
# returns either a rule name from scale_rules or a positive number.
check_scale <- function(scale, standardize, scale_given, standardize_given,
                        call = rlang::caller_env()) {
  if (standardize_given) {
    standardize <- check_flag(standardize, "standardize", call = call)
    if (scale_given) {
      vantorel_abort(paste(
        "Give `scale` or `standardize`, not both: `standardize = TRUE` is",
        "`scale = \"sd\"` and `standardize = FALSE` is `scale = \"none\"`."),
        "value", call)
    }
    return(if (standardize) "sd" else "none")
  }
  if (is.numeric(scale)) {
    return(check_positive(scale, "scale", call = call))
  }
  listed <- paste(paste0("\"", scale_rules, "\"", collapse = ", "), "or")
  if (!is.character(scale) || length(scale) != 1L || is.na(scale) ||
      is.na(pmatch(scale, scale_rules))) {
    vantorel_abort(sprintf(
      "`scale` must be %s a finite number greater than 0, not %s.",
      listed, describe_value(scale)), "value", call)
  }
  scale_rules[pmatch(scale, scale_rules)]
}

# The unit of the priors for data `y` with prior centres `mu_init`, by rule
# (a name from scale_rules) or as given (a number).  `spread` is the data's
# standard deviation as data_spread() computes it; the rules work on the
# data divided by it, so that data near 1e-300 or 1e300 get the unit of the
# same data near 1, times the spread.
prior_unit <- function(y, mu_init, rule, spread = data_spread(y)) {
  if (is.numeric(rule)) {
    return(rule)
  }
  switch(rule,
    none = 1,
    sd = spread,
    within = {
      centre <- mean(y)
      spread * within_unit((y - centre) / spread, (mu_init - centre) / spread)
    }
  )
}

# The spread within the starting groups (each observation goes to its
# nearest prior centre): their pooled sd, but at most twice the smallest
# robust spread (MAD) of a group of 5 or more.  Pooling weighs the groups by
# size, so on its own it is the spread of the large groups; the cap keeps a
# small tight group's sd from being pulled up to it.  The MAD rather than the
# sd stands for a group because a starting group often holds a few tail
# observations of a wide neighbour, which inflate its sd but not its MAD.
# Falls back to sd(y) when the groups leave no spread to pool.
within_unit <- function(y, mu_init) {
  k <- length(mu_init)
  near <- factor(nearest_centre(y, mu_init), levels = seq_len(k))
  members <- split(y, near)
  members <- members[lengths(members) > 0L]
  ss <- sum(vapply(members, function(v) sum((v - mean(v))^2), 0))
  pooled <- sqrt(ss / max(1, length(y) - length(members)))
  spreads <- vapply(members[lengths(members) >= 5L], stats::mad, 0)
  spreads <- spreads[spreads > 0]
  unit <- min(pooled, 2 * spreads)
  if (is.finite(unit) && unit > 0) unit else stats::sd(y)
}
