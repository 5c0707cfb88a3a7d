# Fits made for select_k() and fit_mixtures(), which run many fits, often on
# workers: their warnings kept in the fit rather than raised, and the fit
# returned without what only continuing it needs.

# fit_mixture() with its warnings kept in the fit (`warnings`, the messages
# by kind) instead of raised: one selection or many series would otherwise
# bury the user in them.  print() of a selection or of many fits says which
# fits warned.
fit_quietly <- function(args, call) {
  caught <- list()
  fit <- withCallingHandlers(
    do.call(fit_mixture, args),
    vantorel_warning = function(w) {
      kind <- sub("^vantorel_warning_", "", class(w)[1L])
      caught[[kind]] <<- conditionMessage(w)
      invokeRestart("muffleWarning")
    }
  )
  fit$warnings <- unlist(caught)
  # The call as the user would have written it, not with the data inlined.
  fit$call <- call
  fit
}

# A fit as a worker returns it: without the chains' exported states, which
# only continuing an interrupted fit needs.
compact_fit <- function(fit) {
  fit$chains$state <- NULL
  fit
}
