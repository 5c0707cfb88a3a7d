# Fits made for select_k() and fit_mixtures(), which run many fits, often on
# workers: their warnings kept in the fit rather than raised, the call that
# repeats them stored, and the fit returned without what only continuing it
# needs.

# fit_mixture(y, ...) with `args` (every argument but `y`) and its warnings
# kept in the fit (`warnings`, the messages by kind) instead of raised: one
# selection or many series would otherwise bury the user in them.  print()
# of a selection or of many fits says which fits warned.
#
# The fit's `call` is fit_mixture() with `y_expr` (the user's expression for
# the data, as `y` or `series[["a"]]`) and every argument in `args`, with
# the seed the fit used (drawn by fit_mixture() from the future's own random
# stream when not given, and kept in its call).  So update(fit), evaluated
# where the data are visible, repeats the fit.
fit_quietly <- function(y, y_expr, args) {
  caught <- list()
  fit <- withCallingHandlers(
    do.call(fit_mixture, c(list(y = y), args)),
    vantorel_warning = function(w) {
      kind <- sub("^vantorel_warning_", "", class(w)[1L])
      caught[[kind]] <<- conditionMessage(w)
      invokeRestart("muffleWarning")
    }
  )
  fit$warnings <- unlist(caught)
  args$seed <- fit$call$seed
  # In the order of fit_mixture()'s arguments, as update(fit) stores it.
  fit$call <- match.call(fit_mixture, as.call(c(list(quote(fit_mixture), y = y_expr), args)))
  fit
}

# A fit as a worker returns it: without the chains' exported states, which
# only continuing an interrupted fit needs.  Its per-observation sums
# (`pointwise`), from which select_k() compares fits, are kept.
compact_fit <- function(fit) {
  fit$chains$state <- NULL
  fit
}
