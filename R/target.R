# Length by target: a fit whose `n_iter` is left at its default runs its
# chains in stretches until the draws pass the same limits the warnings
# judge them by (warnings.R), or until a bound set by the user.
#
# The first stretch is the warm-up and the kept iterations of a fixed-length
# fit; each later stretch adds half the iterations run so far, so the checks
# (each pools the chains once) are few, about log(max_iter / first) /
# log(1.5) of them, and a fit stops at most half again past the length it
# needed.  The stretches' lengths depend only on the iterations, and the
# decision to go on only on the draws, so a seed fixes the fit; only
# `max_time`, when it binds, makes the length depend on the machine.

# The default bound on the iterations per chain: ten times the first
# stretch, so that a fit which never reaches its target costs at most ten
# default fixed-length fits.
default_max_iterations <- function(first) {
  10L * first
}

# The next planned length of the chains after `done` iterations: half as
# many again, within the bound.
next_stretch_end <- function(done, max_iter) {
  as.integer(min(max_iter, done + max(1, ceiling(done / 2))))
}

# A new target record: the bounds, and what the last check found (nothing
# yet).  `stopped` is NA while the fit runs on, then "target" when the draws
# reached it, "max_iter" or "max_time" when a bound stopped the fit first.
new_target <- function(max_iter, max_time) {
  list(reached = NA, stopped = NA_character_,
       rhat_limit = trust_limits$rhat, ess_limit = trust_limits$ess,
       max_iter = max_iter, max_time = max_time, checks = 0L,
       iterations = NA_integer_, rhat = NA_real_, ess = NA_real_,
       ess_variable = NA_character_)
}

# One check between stretches: records what the draws reached after `done`
# iterations per chain and decides whether to go on.  Returns the updated
# record; `next_n_iter` is the length of the next stretch, or NA when the
# fit stops.  The record holds nothing measured in time, so that a seed
# fixes it.  The time bound is judged on the stretch to come: from the
# seconds per iteration in this call (`seconds` for `run` iterations), a
# stretch that would end after `max_time` seconds of the call is not begun.
check_target <- function(target, conv, method, chains, done, seconds, run) {
  status <- convergence_status(conv, method, chains)
  target$checks <- target$checks + 1L
  target$iterations <- as.integer(done)
  target$rhat <- status$rhat
  target$ess <- status$ess
  target$ess_variable <- status$ess_variable
  target$reached <- status$reached
  target$next_n_iter <- NA_integer_
  if (status$reached) {
    target$stopped <- "target"
    return(target)
  }
  if (done >= target$max_iter) {
    target$stopped <- "max_iter"
    return(target)
  }
  upcoming <- next_stretch_end(done, target$max_iter)
  per_iteration <- if (run > 0) seconds / run else 0
  if (seconds + per_iteration * (upcoming - done) > target$max_time) {
    target$stopped <- "max_time"
    return(target)
  }
  target$next_n_iter <- upcoming
  target
}

# A fit's target record, as continue_fit() goes on from it: NULL (a fit of
# fixed length) or a list whose bounds are those fit_mixture() accepts and
# whose decision is open or one of the three.  Anything else is refused,
# naming the field.
check_target_record <- function(target, k, call) {
  if (is.null(target)) {
    return(NULL)
  }
  refuse <- function(field, what) {
    rlang::abort(sprintf("`fit$target$%s` must be %s, not %s.", field, what,
                         describe_value(target[[field]])),
                 class = c("vantorel_error_state", "vantorel_error"),
                 field = paste0("fit$target$", field), call = call)
  }
  if (!is.list(target) || is.object(target)) {
    rlang::abort(sprintf("`fit$target` must be NULL or a list, not %s.",
                         describe_value(target)),
                 class = c("vantorel_error_state", "vantorel_error"),
                 field = "fit$target", call = call)
  }
  stopped <- target$stopped
  if (!(identical(stopped, NA_character_) ||
        (is.character(stopped) && length(stopped) == 1L &&
         stopped %in% c("target", "max_iter", "max_time")))) {
    refuse("stopped", "NA or one of \"target\", \"max_iter\", \"max_time\"")
  }
  bound <- floor(1431655765 / k)
  m <- target$max_iter
  if (!is_number(m) || !is.finite(m) || m != round(m) || m < 2 || m > bound) {
    refuse("max_iter", sprintf("a whole number from 2 to %.0f", bound))
  }
  t <- target$max_time
  if (!is_number(t) || is.nan(t) || t <= 0) {
    refuse("max_time", "a number of seconds greater than 0")
  }
  if (!is.integer(target$checks) || length(target$checks) != 1L ||
      is.na(target$checks) || target$checks < 0L) {
    refuse("checks", "a whole number of checks")
  }
  target
}

# TRUE while a targeted fit has more stretches to run (it was interrupted
# before its last check decided).
target_open <- function(target) {
  !is.null(target) && is.na(target$stopped)
}

# The warning of a fit that stopped at a bound before its draws reached the
# target, saying what they reached.
warn_target_missed <- function(fit) {
  t <- fit$target
  bound <- if (identical(t$stopped, "max_iter")) {
    sprintf("`max_iter` = %d iterations per chain", t$max_iter)
  } else {
    sprintf("`max_time` = %s s (after %s s)", format(t$max_time),
            format(signif(fit$timing$elapsed, 3)))
  }
  fit_warning(sprintf(paste(
    "The chains stopped at %s before reaching their target (R-hat at most %s",
    "and bulk and tail ESS at least %d for every weight, mean, sd and the",
    "log-likelihood): after %d iterations per chain the largest R-hat is %s",
    "and the smallest ESS %s (%s). Raise the bound, or run the chains on with",
    "`continue_fit(fit, n_iter = )`."),
    bound, t$rhat_limit, as.integer(t$ess_limit), t$iterations,
    if (is.na(t$rhat)) "not available" else formatC(t$rhat, format = "f", digits = 3),
    if (is.na(t$ess)) "not available" else fmt(t$ess),
    if (is.na(t$ess_variable)) "-" else t$ess_variable), "target_missed")
}

# One line on the target for print() and summary().
target_line <- function(target) {
  if (is.null(target)) {
    return(invisible())
  }
  what <- sprintf("R-hat <= %s, bulk and tail ESS >= %d", target$rhat_limit,
                  as.integer(target$ess_limit))
  reached <- sprintf("largest R-hat %s, smallest ESS %s",
                     if (is.na(target$rhat)) "-" else formatC(target$rhat, format = "f", digits = 3),
                     if (is.na(target$ess)) "-" else format(round(target$ess)))
  cat(switch(
    if (is.na(target$stopped)) "open" else target$stopped,
    target = sprintf("Length by target (%s): reached after %d iterations per chain (%s).\n",
                     what, target$iterations, reached),
    max_iter = sprintf(paste0(
      "Length by target (%s): NOT reached within max_iter = %d iterations\n",
      "  per chain (%s).\n"), what, target$max_iter, reached),
    max_time = sprintf(paste0(
      "Length by target (%s): NOT reached within max_time = %s s,\n",
      "  stopped after %d iterations per chain (%s).\n"),
      what, format(target$max_time), target$iterations, reached),
    open = sprintf("Length by target (%s): not yet decided.\n", what)
  ))
}
