#' Choose the number of components
#'
#' Fits the mixture for every number of components in `k` and compares the
#' fits by WAIC, computed from each fit's per-observation sums over its
#' recorded draws, and where the pointwise log-likelihood matrix is small
#' enough also by PSIS-LOO (through the loo package).
#'
#' The fits are evaluated with [future.apply::future_lapply()], so they run
#' wherever the user's [future::plan()] says: one after another
#' (`sequential`, the default), on this machine's cores (`multisession`), on
#' other machines (`cluster`) or on a scheduler (`future.batchtools`).
#' Random numbers follow future's parallel streams (`future.seed = TRUE`):
#' after [set.seed()] the result is the same whatever the plan and the
#' number of workers. Progress (one step per `k`) is reported through
#' progressr: a text bar in an interactive session where no progressr
#' handler is set; in a batch script, `progressr::handlers(global = TRUE)`
#' or `progressr::with_progress(select_k(...))` (see [fit_mixture()]).
#'
#' @section The choice:
#' The fit with the smallest WAIC is the best; the chosen `k` is the
#' smallest one whose WAIC is within one standard error of the best's
#' (Breiman's one-standard-error rule, with the standard error of the best
#' fit's WAIC). A mixture with more components than the data have groups
#' keeps fitting a little better: its extra components take up the
#' skewness or the tails of a group (the upper group of the Old Faithful
#' eruptions gains from a second component), empty out or duplicate
#' another. Those gains are real but small against the uncertainty of WAIC
#' itself, so the rule prefers the simplest fit the data cannot tell apart
#' from the best. `rule = "min"` chooses the smallest WAIC instead.
#'
#' @param y Numeric vector of observations, as for [fit_mixture()].
#' @param k Whole numbers of components to compare, each from 1 to
#'   `length(y)`.
#' @param ... Further arguments of [fit_mixture()] (`method`, `n_iter`,
#'   `chains`, `seed`, `scale`, ...), the same for every `k`. Unless
#'   `n_iter`, `max_iter` or `max_time` is given, each fit runs the default
#'   fixed length of [fit_mixture()]'s chains (the first stretch of a fit by
#'   target), not to a target: fits with more components than the data have
#'   groups would not reach one and would each run to their bound. Give
#'   `max_iter` or `max_time` for fits by target.
#' @param rule `"one_se"` (default) or `"min"`; see the section on the
#'   choice.
#' @param loo Compute PSIS-LOO as well: `TRUE`, `FALSE`, or `NULL`
#'   (default) for whenever the pointwise log-likelihood matrix (draws times
#'   observations) has at most 5 million entries.
#'
#' @return An object of class `"vantorel_selection"`: a list with `table`
#'   (one row per `k`: `waic`, `se`, `elpd`, `p_waic`, `looic` and `loo_se`
#'   where computed, the posterior mode and 5% and 95% quantiles of the
#'   number of non-empty components, the largest R-hat, whether the fit
#'   warned, the number of empty and duplicate components, and the chosen
#'   row), `chosen` (the chosen `k`), `rule`, `fits` (every fit, named by
#'   `k`) and `best` (the chosen fit). `plot()` draws WAIC against `k` with
#'   error bars.
#' @seealso [fit_mixtures()] for many series.
#' @export
#' @examples
#' set.seed(1)
#' sel <- select_k(faithful$eruptions, k = 1:3, n_iter = 400, chains = 2,
#'                 cores = 1)
#' sel
#' plot(sel)
#' sel$best
select_k <- function(y, k = 1:6, ..., rule = c("one_se", "min"), loo = NULL) {
  call <- match.call()
  y <- check_data(y)
  k <- check_k_set(k, length(y))
  rule <- if (identical(rule, c("one_se", "min"))) "one_se" else
    check_choice(rule, "rule", c("one_se", "min"))
  if (!is.null(loo)) loo <- check_flag(loo, "loo")
  dots <- list(...)
  if (!is.null(dots$k) || !is.null(dots$mu_init)) {
    vantorel_abort("`k` is given to select_k() itself; `mu_init` cannot be.",
                   "value", environment())
  }

  # Fits with more components than the data have groups never reach the
  # target of a fit by target (their extra components overlap and switch),
  # so each would run to its bound: unless a bound is given, each fit runs
  # the default fixed length.
  fixed <- is.null(dots$n_iter) && is.null(dots$max_iter) && is.null(dots$max_time)
  fits <- with_progressor(k, function(p) future.apply::future_lapply(k, function(kk) {
    args <- c(list(y = y, k = kk), dots)
    if (fixed) {
      # The sampler fit_mixture() will choose, by the same rule.
      method <- if (is.null(dots$method)) {
        default_method(length(y), prior_given = !is.null(dots$prior),
                       proposal_given = !is.null(dots$proposal_sd))
      } else {
        dots$method
      }
      args$n_iter <- default_chain_iterations(length(y), kk, method)
    }
    fit <- fit_quietly(args,
                       call = as.call(list(quote(fit_mixture), y = call$y, k = kk)))
    p(sprintf("k = %d", kk))
    compact_fit(fit)
  }, future.seed = TRUE, future.packages = "Vantorel"))
  names(fits) <- paste0("k", k)

  table <- selection_table(fits, k, loo)
  chosen_row <- choose_row(table, rule)
  table$chosen <- seq_len(nrow(table)) == chosen_row
  structure(
    list(call = call, table = table, chosen = k[chosen_row], rule = rule,
         fits = fits, best = fits[[chosen_row]]),
    class = "vantorel_selection"
  )
}

check_k_set <- function(k, n, call = rlang::caller_env()) {
  if (!is_numeric_vector(k) || length(k) == 0L || anyNA(k) ||
      any(k != round(k)) || any(k < 1) || any(k > n) || anyDuplicated(k)) {
    vantorel_abort(sprintf(paste(
      "`k` must be distinct whole numbers from 1 to %d",
      "(the number of observations), not %s."), n, describe_value(k)),
      if (is.numeric(k)) "value" else "type", call)
  }
  sort(as.integer(k))
}

# One row per fit: the criteria and what says whether a fit can be trusted.
selection_table <- function(fits, k, loo) {
  rows <- lapply(fits, function(fit) {
    w <- waic_from_pointwise(fit$pointwise)
    l <- fit_loo(fit, loo)
    ne <- non_empty_summary(fit)
    comp <- fit$components
    data.frame(
      waic = w[["waic"]], se = w[["se"]], elpd = w[["elpd"]],
      p_waic = w[["p_waic"]], looic = l[["looic"]], loo_se = l[["se"]],
      non_empty_mode = ne[["mode"]], non_empty_q05 = ne[["q05"]],
      non_empty_q95 = ne[["q95"]], max_rhat = fit_max_rhat(fit),
      warned = length(fit$warnings) > 0L, empty = sum(comp$empty),
      duplicates = duplicate_components(comp)
    )
  })
  cbind(k = k, do.call(rbind, rows), row.names = NULL)
}

# The row of the chosen fit under `rule`.
choose_row <- function(table, rule) {
  if (all(is.na(table$waic))) {
    return(1L)
  }
  best <- which.min(table$waic)
  if (rule == "min") {
    return(best)
  }
  limit <- table$waic[best] + table$se[best]
  which(!is.na(table$waic) & table$waic <= limit)[1L]
}

# Components closer than half the larger of their two sds: two components
# describing one group.
duplicate_components <- function(components) {
  mu <- components$mean
  sd <- components$sd
  if (length(mu) < 2L || anyNA(sd)) {
    return(0L)
  }
  dup <- 0L
  for (a in seq_len(length(mu) - 1L)) {
    for (b in (a + 1L):length(mu)) {
      if (abs(mu[a] - mu[b]) < 0.5 * max(sd[a], sd[b])) dup <- dup + 1L
    }
  }
  dup
}

# Posterior mode and 5% / 95% quantiles of the number of non-empty
# components over every recorded draw of every chain.
non_empty_summary <- function(fit) {
  counts <- fit_non_empty(fit)
  if (length(counts) == 0L) {
    return(c(mode = NA_real_, q05 = NA_real_, q95 = NA_real_))
  }
  tab <- tabulate(counts)
  q <- stats::quantile(counts, c(0.05, 0.95), names = FALSE, type = 1)
  c(mode = which.max(tab), q05 = q[1], q95 = q[2])
}

# PSIS-LOO from the pointwise log-likelihood matrix the recorded draws give,
# when asked for or (loo = NULL) when the matrix is small enough.
fit_loo <- function(fit, loo) {
  none <- c(looic = NA_real_, se = NA_real_)
  draws <- fit_trace_draws(fit)
  if (is.null(draws)) {
    return(none)
  }
  size <- as.double(nrow(draws$weights)) * length(fit$y)
  if (isFALSE(loo) || (is.null(loo) && size > 5e6) ||
      !requireNamespace("loo", quietly = TRUE)) {
    return(none)
  }
  ll <- pointwise_log_lik(fit$y, draws)
  r_eff <- loo::relative_eff(exp(ll), chain_id = draws$chain)
  res <- suppressWarnings(loo::loo(ll, r_eff = r_eff))
  c(looic = res$estimates["looic", "Estimate"],
    se = res$estimates["looic", "SE"])
}

# draws x observations matrix of log sum_k w_k N(y_i; mu_k, sd_k).
pointwise_log_lik <- function(y, draws) {
  out <- matrix(0, nrow(draws$weights), length(y))
  for (s in seq_len(nrow(draws$weights))) {
    terms <- mixture_log_terms(y, draws$weights[s, ], draws$means[s, ], draws$sds[s, ])
    out[s, ] <- log_normalise_rows(terms, probs = FALSE)$log_total
  }
  out
}

#' @export
print.vantorel_selection <- function(x, ...) {
  tab <- x$table
  cat(sprintf("Number of components by WAIC (%s rule): k = %d\n\n",
              if (x$rule == "one_se") "one-standard-error" else "smallest",
              x$chosen))
  show <- data.frame(
    k = tab$k,
    WAIC = sprintf("%.1f", tab$waic),
    SE = sprintf("%.1f", tab$se),
    LOOIC = ifelse(is.na(tab$looic), "-", sprintf("%.1f", tab$looic)),
    `non-empty` = sprintf("%s [%s, %s]", tab$non_empty_mode,
                          tab$non_empty_q05, tab$non_empty_q95),
    `max R-hat` = sprintf("%.3f", tab$max_rhat),
    notes = vapply(seq_len(nrow(tab)), function(i) selection_note(tab[i, ]),
                   character(1)),
    check.names = FALSE
  )
  show[[" "]] <- ifelse(tab$chosen, "<-", "")
  print(show, row.names = FALSE, right = TRUE)
  invisible(x)
}

selection_note <- function(row) {
  notes <- c(
    if (row$empty > 0) sprintf("%d empty", row$empty),
    if (row$duplicates > 0) sprintf("%d duplicate pair%s", row$duplicates,
                                    if (row$duplicates > 1) "s" else ""),
    if (row$warned) "warned"
  )
  if (length(notes) == 0L) "" else paste(notes, collapse = ", ")
}

#' @export
plot.vantorel_selection <- function(x, ...) {
  tab <- x$table
  lo <- tab$waic - tab$se
  hi <- tab$waic + tab$se
  graphics::plot(tab$k, tab$waic, type = "b", pch = 19,
                 ylim = range(c(lo, hi), na.rm = TRUE),
                 xlab = "number of components k", ylab = "WAIC",
                 main = "WAIC by number of components", xaxt = "n", ...)
  graphics::axis(1, at = tab$k)
  graphics::arrows(tab$k, lo, tab$k, hi, angle = 90, code = 3,
                   length = 0.05)
  graphics::points(x$chosen, tab$waic[tab$chosen], pch = 1, cex = 2.2,
                   col = "firebrick")
  invisible(x)
}

# The largest R-hat of a fit, for the selection table.
fit_max_rhat <- function(fit) {
  rhat <- fit$diagnostics$convergence$rhat
  if (length(rhat) == 0L || all(is.na(rhat))) NA_real_ else max(rhat, na.rm = TRUE)
}
