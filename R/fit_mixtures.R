#' Fit a mixture to each of many series
#'
#' Fits [fit_mixture()] to every series of a list (one per gene, per sensor,
#' per patient, ...), with the same `k` and settings, through
#' [future.apply::future_lapply()]: the user's [future::plan()] decides where
#' the fits run (sequentially, on this machine's cores with `multisession`,
#' on other machines with `cluster`, or on a scheduler with
#' `future.batchtools`); the package never sets a plan. Random numbers
#' follow future's parallel streams (`future.seed = TRUE`), so after
#' [set.seed()] the fits are the same whatever the plan and the number of
#' workers.
#'
#' Progress (one step per series) is reported through progressr; see the
#' section on progress in [fit_mixture()]. In an interactive session
#' where no progressr handler is set, a text bar is shown; in a batch
#' script, call `progressr::handlers(global = TRUE)` (with a handler such
#' as `progressr::handlers("txtprogressbar")`) or wrap the call in
#' `progressr::with_progress()`.
#'
#' A series that cannot be fitted does not stop the others: its element of
#' the result is the error, the print names it, and `failed()` lists the
#' failures. The print also names the fits that warned (their warnings are
#' kept in `fit$warnings` rather than raised), each with the first sentence
#' of its first warning. Workers return compact fits: everything the methods of a fit
#' use, without the chains' states needed only to continue a fit.
#'
#' Each fit's `call` is a call of [fit_mixture()] that takes its series from
#' the list as it was given (`by_gene[["a"]]` for `fit_mixtures(by_gene,
#' ...)`, by position for a series without a name), with `k`, every
#' argument given in `...` and the seed the fit used (drawn from its random
#' stream unless `seed` is given): [update()] of a fit, evaluated where the
#' list is visible, repeats it.
#'
#' @param series A list of numeric vectors (or a data frame, one series per
#'   column). Names are kept; unnamed series are numbered.
#' @param k Number of components, the same for every series.
#' @param ... Further arguments of [fit_mixture()].
#'
#' @return An object of class `"vantorel_fits"`: a named list with one
#'   element per series, a `"vantorel_fit"` or, for a series that failed,
#'   the error (a condition of class `"vantorel_series_error"` naming the
#'   series).
#' @export
#' @examples
#' set.seed(2)
#' series <- list(a = c(rnorm(80), rnorm(40, 5)), b = c(rnorm(60), rnorm(60, 4)))
#' fits <- fit_mixtures(series, k = 2, n_iter = 300, chains = 2, cores = 1)
#' fits
#' sapply(fits, function(f) coef(f)[, "mean"])
fit_mixtures <- function(series, k, ...) {
  series_expr <- substitute(series)
  if (is.data.frame(series)) series <- as.list(series)
  if (!is.list(series) || length(series) == 0L) {
    vantorel_abort(sprintf(
      "`series` must be a non-empty list of numeric vectors, not %s.",
      describe_value(series)), "type", environment())
  }
  labels <- names(series)
  if (is.null(labels)) labels <- rep("", length(series))
  # Each fit's call takes its series from the user's list, by name or, where
  # the name is missing or shared, by position.  A list given as a value
  # (through do.call()) has no expression: each call then holds its series.
  by_name <- labels != "" & !duplicated(labels) & !duplicated(labels, fromLast = TRUE)
  y_exprs <- lapply(seq_along(series), function(i) {
    if (!is.symbol(series_expr) && !is.call(series_expr)) return(series[[i]])
    call("[[", series_expr, if (by_name[i]) labels[i] else i)
  })
  labels[labels == ""] <- paste0("#", which(labels == ""))
  dots <- list(...)

  # Each future is sent its own series, as the elements of the list it maps
  # over, and a function of the package, which travels as a reference to the
  # package's namespace.  A function written here would close over this
  # frame, and so send every series to every future.
  tasks <- Map(function(y, label, y_expr) list(y = y, label = label, y_expr = y_expr),
               series, labels, y_exprs)
  fits <- with_progressor(series, function(p) future.apply::future_lapply(
    unname(tasks), fit_series, k = k, dots = dots, progress = p,
    future.seed = TRUE, future.packages = "Vantorel"))
  names(fits) <- labels
  structure(fits, class = "vantorel_fits")
}

# The fit of one series on a worker: a compact fit with its warnings kept,
# or, if it cannot be fitted, the error naming the series (with the
# original error as `cause`, not as its parent, whose message rlang would
# print a second time).  `task` holds the series `y`, its `label` and the
# expression (`y_expr`) that takes it from the user's list; `progress` is
# the progressor of the call.
fit_series <- function(task, k, dots, progress) {
  label <- task$label
  fit <- tryCatch(
    compact_fit(fit_quietly(task$y, task$y_expr, c(list(k = k), dots))),
    error = function(e) {
      rlang::error_cnd(
        class = c("vantorel_series_error", "vantorel_error"),
        message = sprintf("series %s: %s", label, conditionMessage(e)),
        series = label, cause = e)
    })
  progress(sprintf("series %s", label))
  fit
}

#' @rdname fit_mixtures
#' @param x A `"vantorel_fits"` object.
#' @return `failed()`: the names of the series that could not be fitted,
#'   with their errors' messages.
#' @export
failed <- function(x) {
  bad <- vapply(x, inherits, logical(1), "vantorel_series_error")
  vapply(unclass(x)[bad], conditionMessage, character(1))
}

#' @export
print.vantorel_fits <- function(x, ...) {
  bad <- failed(x)
  ok <- length(x) - length(bad)
  cat(sprintf("%d series fitted", ok))
  if (length(bad) > 0L) cat(sprintf(", %d failed", length(bad)))
  cat("\n")
  if (ok > 0L) {
    good <- unclass(x)[!vapply(x, inherits, logical(1), "vantorel_series_error")]
    k <- vapply(good, function(f) f$k, integer(1))
    warned <- vapply(good, function(f) length(f$warnings) > 0L, logical(1))
    cat(sprintf("components: %s; fits with warnings: %d\n",
                paste(sort(unique(k)), collapse = ", "), sum(warned)))
    first <- vapply(good[warned], function(f) first_sentence(f$warnings[[1L]]), "")
    listed("Warned (the first warning of each)",
           sprintf("series %s: %s", names(first), first))
  }
  listed("Failed", gsub("\\s*\n\\s*", " ", bad))
  invisible(x)
}

# Up to 10 lines, then how many more.
listed <- function(title, lines) {
  if (length(lines) == 0L) return(invisible())
  cat(title, ":\n", sep = "")
  cat(paste0("  ", utils::head(lines, 10L)), sep = "\n")
  if (length(lines) > 10L) cat(sprintf("  ... and %d more\n", length(lines) - 10L))
}

# The first sentence of a message, where the rest says what to do about it.
first_sentence <- function(message) {
  sub("(\\.)\\s.*$", "\\1", gsub("\\s+", " ", message))
}

#' @export
`[.vantorel_fits` <- function(x, i) {
  structure(unclass(x)[i], class = "vantorel_fits")
}
