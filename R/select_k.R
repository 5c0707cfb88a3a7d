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
#' Every fit is compared with the best one (the largest expected log
#' predictive density, elpd, that is the smallest WAIC) on the same
#' observations, as [loo::loo_compare()] does: `elpd_diff` is the sum over
#' the observations of the difference of WAIC's pointwise elpd (0 for the
#' best fit, negative for the others) and `se_diff` the standard error of
#' that sum, `sqrt(n)` times the standard deviation of the pointwise
#' differences. The chosen `k` is the smallest one whose `elpd_diff` is
#' within one `se_diff` of the best (a one-standard-error rule on the
#' paired differences).
#'
#' The standard error of each fit's own WAIC does not tell fits apart:
#' most of it comes from how much the observations differ in how well any
#' mixture predicts them (an observation far in a tail is poorly predicted
#' by every fit), which the fits share and which cancels out of their
#' differences. A rule with that standard error chooses too few components
#' where a small group is plain in the data: on 240 observations drawn
#' from N(0, 1) and 60 from N(2.5, 1), two components improved the elpd by
#' 9.2 (18 in WAIC) over one, 2.3 standard errors of the paired difference
#' (3.9), while the standard error of each fit's WAIC was 23.
#'
#' A mixture with more components than the data have groups keeps fitting
#' a little better: its extra components take up the skewness or the tails
#' of a group, empty out or duplicate another. Those gains are real but
#' small against their standard error, so the rule prefers the simplest fit
#' the data cannot tell apart from the best. `rule = "min"` chooses the
#' best fit instead.
#'
#' @section Repeating a fit:
#' Each fit's `call` is a call of [fit_mixture()] with the expression given
#' as `y`, its `k`, every argument given in `...`, the chain length the fit
#' ran (`n_iter`, when `select_k()` fixed it) and the seed it used (drawn
#' from the fit's random stream unless `seed` is given). So [update()] of
#' a fit, evaluated where the data are visible, repeats it, and
#' `update(sel$best, n_iter = 4000)` refits it with longer chains.
#'
#' @param y Numeric vector of observations, as for [fit_mixture()].
#' @param k Whole numbers of components to compare, each from 1 to
#'   `length(y)`.
#' @param ... Further arguments of [fit_mixture()] (`method`, `n_iter`,
#'   `chains`, `seed`, `scale`, ...), the same for every `k`. `method =
#'   "metropolis"` is refused: its draws are not a posterior, so WAIC and
#'   LOO do not compare models with them. Unless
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
#'   warned, the number of empty and duplicate components, `elpd_diff` and
#'   `se_diff` (see the section on the choice), and the chosen row),
#'   `chosen` (the chosen `k`), `rule`, `fits` (every fit, named by `k`:
#'   `sel$fits[["2"]]` is the fit with two components) and `best` (the
#'   chosen fit). `plot()` draws `elpd_diff` against `k` with bars of one
#'   `se_diff` either way: the chosen `k` is the smallest whose bar reaches
#'   0.
#' @seealso [fit_mixtures()] for many series.
#' @export
#' @examples
#' set.seed(1)
#' sel <- select_k(faithful$eruptions, k = 1:3, n_iter = 400, chains = 2,
#'                 cores = 1)
#' sel
#' plot(sel)
#' sel$best
#' # The fit with two components, and the same fit again from its call
#' # (which raises the warnings the selection kept in the fit):
#' two <- sel$fits[["2"]]
#' identical(coef(suppressWarnings(update(two))), coef(two))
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
  if (!is.null(dots$method)) {
    dots$method <- check_choice(dots$method, "method",
                                c("dirichlet", "metropolis", "marginal"))
    if (dots$method == "metropolis") {
      vantorel_abort(paste(
        "select_k() cannot compare fits of `method = \"metropolis\"`: its",
        "draws are not a posterior, so WAIC and LOO do not compare models",
        "with them. Use \"dirichlet\" or \"marginal\"."),
        "unsupported", environment())
    }
  }

  # Fits with more components than the data have groups never reach the
  # target of a fit by target (their extra components overlap and switch),
  # so each would run to its bound: unless a bound is given, each fit runs
  # the default fixed length.
  fixed <- is.null(dots$n_iter) && is.null(dots$max_iter) && is.null(dots$max_time)
  fits <- with_progressor(k, function(p) future.apply::future_lapply(k, function(kk) {
    args <- c(list(k = kk), dots)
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
    fit <- fit_quietly(y, call$y, args)
    p(sprintf("k = %d", kk))
    compact_fit(fit)
  }, future.seed = TRUE, future.packages = "Vantorel"))
  names(fits) <- k

  table <- selection_table(fits, k, loo)
  diffs <- elpd_differences(fit_elpd(fits))
  table$elpd_diff <- diffs$elpd_diff
  table$se_diff <- diffs$se_diff
  chosen_row <- choose_row(diffs, rule)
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

# Observations x fits matrix of WAIC's pointwise elpd_i; a column of NA for
# a fit without recorded draws.
fit_elpd <- function(fits) {
  do.call(cbind, lapply(fits, function(fit) {
    pooled <- fit$pointwise
    if (is.null(pooled) || pooled$draws == 0L) {
      rep(NA_real_, length(fit$y))
    } else {
      pointwise_elpd(pooled)
    }
  }))
}

# Each fit against the best (largest elpd) on the same observations, as
# loo::loo_compare() does: the difference of the elpds and the standard
# error of that difference from its pointwise terms.  What every fit shares
# (observations far out in the tails are poorly predicted by all of them)
# cancels out of the paired differences, whereas it dominates the standard
# error of each fit's own WAIC.
elpd_differences <- function(elpd) {
  none <- rep(NA_real_, ncol(elpd))
  usable <- colSums(is.na(elpd)) == 0L
  if (!any(usable)) {
    return(data.frame(elpd_diff = none, se_diff = none))
  }
  best <- which(usable)[which.max(colSums(elpd[, usable, drop = FALSE]))]
  d <- elpd - elpd[, best]
  n <- nrow(elpd)
  data.frame(
    elpd_diff = colSums(d),
    se_diff = if (n > 1L) sqrt(n * apply(d, 2L, stats::var)) else none
  )
}

# The row of the chosen fit under `rule`, from elpd_differences(): the best
# fit, or the first (smallest k) whose elpd is within one standard error of
# the paired difference of the best's.
choose_row <- function(diffs, rule) {
  usable <- !is.na(diffs$elpd_diff)
  if (!any(usable)) {
    return(1L)
  }
  best <- which(usable & diffs$elpd_diff == 0)[1L]
  if (rule == "min") {
    return(best)
  }
  se <- ifelse(is.na(diffs$se_diff), 0, diffs$se_diff)
  which(usable & diffs$elpd_diff >= -se)[1L]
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
    out[s, ] <- log_mixture_density(y, draws$weights[s, ], draws$means[s, ], draws$sds[s, ])
  }
  out
}

#' @export
print.vantorel_selection <- function(x, ...) {
  tab <- x$table
  cat(sprintf("Number of components by WAIC (%s): k = %d\n\n",
              if (x$rule == "one_se") "within one se_diff of the best" else "the best",
              x$chosen))
  show <- data.frame(
    k = tab$k,
    WAIC = sprintf("%.1f", tab$waic),
    SE = sprintf("%.1f", tab$se),
    elpd_diff = sprintf("%.1f", tab$elpd_diff),
    se_diff = sprintf("%.1f", tab$se_diff),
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
  lo <- tab$elpd_diff - tab$se_diff
  hi <- tab$elpd_diff + tab$se_diff
  graphics::plot(tab$k, tab$elpd_diff, type = "b", pch = 19,
                 ylim = range(c(lo, hi, 0), na.rm = TRUE),
                 xlab = "number of components k",
                 ylab = "elpd difference to the best",
                 main = "WAIC's elpd by number of components", xaxt = "n", ...)
  graphics::axis(1, at = tab$k)
  graphics::abline(h = 0, lty = 2, col = "grey50")
  # Zero-length bars (the best fit's) would make arrows() warn.
  bars <- which(is.finite(lo) & hi > lo)
  graphics::arrows(tab$k[bars], lo[bars], tab$k[bars], hi[bars], angle = 90,
                   code = 3, length = 0.05)
  graphics::points(x$chosen, tab$elpd_diff[tab$chosen], pch = 1, cex = 2.2,
                   col = "firebrick")
  invisible(x)
}

# The largest R-hat of a fit, for the selection table.
fit_max_rhat <- function(fit) {
  rhat <- fit$diagnostics$convergence$rhat
  if (length(rhat) == 0L || all(is.na(rhat))) NA_real_ else max(rhat, na.rm = TRUE)
}
