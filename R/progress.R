# Progress of the fitting functions, reported through progressr.  The
# package never enables progressr's global handlers: where the user has
# chosen nothing, it shows a text bar around its own loop in an interactive
# session, and leaves everything else to the user's choice.

# Whether to show the default text bar: an interactive session (or the
# option `vantorel.progress = TRUE`), no handler chosen by the user
# (through progressr::handlers() or its option), no global handlers, and
# not already inside with_progress() (the user's, or ours around a fit of
# select_k() or fit_mixtures()).  `vantorel.progress = FALSE` turns it off.
default_progress_wanted <- function() {
  wanted <- getOption("vantorel.progress")
  if (isFALSE(wanted) || !(isTRUE(wanted) || interactive())) {
    return(FALSE)
  }
  is.null(getOption("progressr.handlers")) &&
    !isTRUE(progressr::handlers(global = NA)) &&
    !inside_with_progress()
}

inside_with_progress <- function() {
  scopes <- list(progressr::with_progress, progressr::without_progress)
  for (i in seq_len(sys.nframe())) {
    f <- sys.function(i)
    if (identical(f, scopes[[1L]]) || identical(f, scopes[[2L]])) return(TRUE)
  }
  FALSE
}

# Evaluates `expr`, which creates its progressor(s), within a text progress
# bar when default_progress_wanted().
with_default_progress <- function(expr) {
  if (!default_progress_wanted()) {
    return(expr)
  }
  # Enabled explicitly: progressr enables its handlers only in interactive
  # sessions, and `vantorel.progress = TRUE` asks for the bar in batch too.
  progressr::with_progress(
    expr, handlers = progressr::handler_txtprogressbar(enable = TRUE),
    enable = TRUE)
}

# Calls `code(p)` with a progressor `p` of one step per element of `along`,
# within the default bar where wanted: for the loops of select_k() and
# fit_mixtures(), whose progressor must be made inside with_progress().
with_progressor <- function(along, code) {
  with_default_progress(code(progressr::progressor(along = along)))
}
