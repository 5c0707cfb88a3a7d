# Printing of a fit and of its summary: the header, the component table,
# the notes on empty components and interruptions, and the diagnostics.

method_label <- function(method) {
  switch(method, dirichlet = "Dirichlet sampler",
         marginal = "marginal sampler (labels summed out)",
         "Metropolis-Hastings sampler")
}

# Header lines shared by print() and print(summary()).
fit_header <- function(method, n, k, settings) {
  cat(sprintf("Normal mixture with %d component%s, %s\n", k,
              if (k == 1L) "" else "s", method_label(method)))
  if (is.null(settings$chains)) {
    cat(sprintf("%d observations; %d iterations (%d burn-in); seed %d\n",
                n, settings$n_iter, settings$burnin, settings$seed))
  } else {
    cat(sprintf("%d observations; %d chain%s of %d iterations (%d burn-in); seed %d\n",
                n, settings$chains, if (settings$chains == 1L) "" else "s",
                settings$n_iter, settings$burnin, settings$seed))
  }
  cat(unit_line(settings), "\n", sep = "")
}

# The unit in which the priors acted, and how it was chosen.
unit_line <- function(settings) {
  scale <- settings$scale
  if (identical(scale, "none")) {
    return("Priors in the data's own units (scale = \"none\").")
  }
  how <- if (is.numeric(scale)) {
    "as given"
  } else if (identical(scale, "sd")) {
    "scale = \"sd\": the data's standard deviation"
  } else {
    "scale = \"within\": the spread within the starting groups"
  }
  sprintf("Priors in units of %s (%s); values on the data's scale.",
          format(signif(settings$unit, 4)), how)
}

# Formats selected columns of the component table for printing, marking
# empty components.
component_lines <- function(components, columns, digits) {
  tab <- components[columns]
  for (col in setdiff(columns, c("component", "n"))) {
    # Each number on its own, so that one small value does not add trailing
    # zeros to the others of its column.
    tab[[col]] <- vapply(tab[[col]], function(v) {
      if (is.na(v)) "-" else format(v, digits = digits)
    }, "")
  }
  if (any(components$empty)) {
    tab$note <- ifelse(components$empty, "empty*", "")
  }
  tab
}

empty_footnote <- function(components) {
  if (any(components$empty)) {
    cat("* empty: no observation is assigned to this component, so its parameters\n",
        "  rest on little or no data and may mostly reflect the prior.\n", sep = "")
  }
}

#' Print a mixture fit
#'
#' Shows the sampler, the number of observations, components and iterations,
#' the unit in which the priors acted (see [fit_mixture()]), and one line per
#' component. Components to which no observation was
#' assigned are marked. For the Dirichlet and marginal samplers a second
#' table gives, for every weight, mean and standard deviation, its
#' posterior standard deviation and central `level` interval, from the
#' recorded draws of all chains (see [summary.vantorel_fit()] and
#' [tidy()][vantorel_tidiers]).
#'
#' @param x A `"vantorel_fit"` object from [fit_mixture()].
#' @param level Probability of the central intervals, between 0 and 1.
#' @param digits Significant digits of the printed numbers.
#' @param ... Not used.
#' @return `x`, invisibly.
#' @seealso [summary.vantorel_fit()]
#' @export
#' @examples
#' set.seed(2)
#' fit <- fit_mixture(faithful$eruptions, k = 2, n_iter = 500)
#' print(fit)
#' print(fit, level = 0.9)
print.vantorel_fit <- function(x, level = 0.95,
                               digits = max(3L, getOption("digits") - 3L), ...) {
  level <- check_level(level, "level")
  fit_header(x$method, length(x$y), x$k, x$settings)
  if (x$method == "marginal") prior_lines(x$settings$prior, x$settings$unit)
  interrupted_note(x)
  cat("\n")
  columns <- if (draws_parameters(x$method)) {
    c("component", "n", "weight", "mean", "sd")
  } else {
    c("component", "n", "weight", "mean", "acceptance")
  }
  print(component_lines(x$components, columns, digits), row.names = FALSE)
  empty_footnote(x$components)
  if (draws_parameters(x$method)) {
    interval_lines(posterior_table(x, level), level, recorded_draws(x))
  }
  convergence_line(x$diagnostics, digits)
  target_line(x$target)
  invisible(x)
}

#' @rdname summary.vantorel_fit
#' @export
print.summary.vantorel_fit <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat("Call:\n")
  print(x$call)
  cat("\n")
  fit_header(x$method, x$n, x$k, x$settings)
  interrupted_note(x)
  if (x$method == "marginal") {
    prior_lines(x$settings$prior, x$settings$unit)
    columns <- c("component", "n", "weight", "mean", "sd", "group_mean",
                 "min", "max", "mode")
  } else if (draws_parameters(x$method)) {
    cat(sprintf("Proposal sd %s, alpha %s\n",
                format(signif(x$settings$proposal_sd, digits)),
                format(x$settings$alpha)))
    columns <- c("component", "n", "weight", "mean", "sd", "group_mean",
                 "min", "max", "mode")
  } else {
    cat(sprintf("Proposal sd %s\n", format(signif(x$settings$proposal_sd, digits))))
    columns <- c("component", "n", "weight", "mean", "min", "max", "mode",
                 "acceptance")
  }
  cat("\n")
  print(component_lines(x$components, columns, digits), row.names = FALSE)
  empty_footnote(x$components)
  posterior_lines(x, digits)
  conf <- x$confidence
  cat(sprintf(
    "\nAssignment confidence: mean %s, minimum %s; %s%% of observations below 0.9\n",
    format(signif(conf[["mean"]], digits)), format(signif(conf[["min"]], digits)),
    format(round(100 * conf[["below_0.9"]], 1))))
  if (!is.null(x$diagnostics)) {
    print_diagnostics(x, digits)
  }
  invisible(x)
}

# Percent label of a central interval's probability, e.g. "95%".
level_label <- function(level) {
  paste0(format(100 * level, digits = 4), "%")
}

# print(): one row per component, for each of weight, mean and sd its
# posterior sd (2 significant digits) and central interval, compactly
# ("0.029 [0.30, 0.41]"): the bounds rounded where the sd says their
# digits stop mattering.
interval_lines <- function(tab, level, draws) {
  if (draws == 0L) return(invisible())
  cell <- function(r) {
    sd <- tab$std.error[r]
    if (is.na(sd)) return("-")
    places <- if (sd > 0) max(0, -floor(log10(sd))) else 4
    sprintf("%s [%s, %s]", format(signif(sd, 2)),
            formatC(tab$conf.low[r], format = "f", digits = places),
            formatC(tab$conf.high[r], format = "f", digits = places))
  }
  # Left-aligned cells line their intervals up; the component stays right.
  out <- data.frame(component = formatC(unique(tab$component), width = 9))
  for (p in c("weight", "mean", "sd")) {
    out[[p]] <- vapply(which(tab$parameter == p), cell, "")
  }
  cat(sprintf("\nPosterior sd [central %s interval] of %d recorded draws:\n",
              level_label(level), draws))
  print(out, row.names = FALSE, right = FALSE)
}

# print(summary()): one row per parameter with its posterior mean, sd and
# central interval; for the Metropolis-Hastings sampler, why there is none.
posterior_lines <- function(x, digits) {
  if (is.null(x$parameters)) {
    cat(paste0("\nThe Metropolis-Hastings sampler's recorded values are not draws from a\n",
               "posterior, so no posterior sds or intervals are given.\n"))
    return(invisible())
  }
  if (x$draws == 0L) return(invisible())
  p <- x$parameters
  num <- function(v) {
    vapply(v, function(e) if (is.na(e)) "-" else format(e, digits = digits), "")
  }
  tails <- (1 - x$level) / 2
  tab <- data.frame(p$term, num(p$estimate), num(p$std.error), num(p$conf.low),
                    num(p$conf.high))
  names(tab) <- c("parameter", "mean", "sd", level_label(tails), level_label(1 - tails))
  cat(sprintf("\nPosterior of the parameters (%d recorded draws; central %s intervals):\n",
              x$draws, level_label(x$level)))
  print(tab, row.names = FALSE, right = TRUE)
}

interrupted_note <- function(x) {
  if (isTRUE(x$interrupted)) {
    cat(sprintf(paste0(
      "Interrupted after %d of %d iterations per chain; ",
      "`continue_fit()` runs the rest.\n"),
      x$chains$done[1L], x$settings$n_iter))
    if (x$chains$done[1L] <= x$settings$burnin) {
      cat("No iteration after the burn-in has run yet: the values below mean nothing.\n")
    }
  }
}

# One line for print(): the worst R-hat and smallest ESS of the watched
# variables.
convergence_line <- function(d, digits) {
  if (is.null(d) || nrow(d$convergence) == 0L) {
    return(invisible())
  }
  conv <- d$convergence[!d$convergence$constant, , drop = FALSE]
  if (nrow(conv) == 0L || all(is.na(conv$rhat))) {
    return(invisible())
  }
  cat(sprintf(
    "\nLargest R-hat %s, smallest bulk ESS %s; see summary() for the diagnostics.\n",
    format(signif(max(conv$rhat, na.rm = TRUE), 4)),
    format(round(min(conv$ess_bulk, na.rm = TRUE)))))
}

print_diagnostics <- function(x, digits) {
  d <- x$diagnostics
  kept <- max(0L, x$chains$done[1L] - x$settings$burnin)
  if (!is.null(x$target)) {
    cat("\n")
    target_line(x$target)
  }
  cat(sprintf("\nChains: %d, each with %d kept iterations (%d draws recorded, thin %d)\n",
              length(x$chains$done), kept,
              length(x$chains$done) * ceiling(kept / x$settings$thin),
              x$settings$thin))
  conv <- d$convergence
  if (nrow(conv) > 0L) {
    cat("Convergence (R-hat and bulk and tail ESS from the posterior package):\n")
    shown <- conv[conv$variable != "non_empty" | !conv$constant, , drop = FALSE]
    tab <- data.frame(
      variable = shown$variable,
      rhat = ifelse(shown$constant, "constant",
                    ifelse(is.na(shown$rhat), "-", formatC(shown$rhat, format = "f", digits = 3))),
      ess_bulk = ifelse(is.na(shown$ess_bulk), "-", format(round(shown$ess_bulk))),
      ess_tail = ifelse(is.na(shown$ess_tail), "-", format(round(shown$ess_tail)))
    )
    print(tab, row.names = FALSE, right = TRUE)
    if (any(conv$constant)) {
      cat(sprintf("Constant in every draw of every chain (so the chains agree): %s\n",
                  paste(conv$variable[conv$constant], collapse = ", ")))
    }
  }
  a <- d$assignments
  cat(sprintf(paste0(
    "Hard assignments: every chain assigns %s%% of the observations alike;\n",
    "  two chains confidently assign %s%% to different components\n"),
    format(round(100 * a$all_agree, 1)), format(round(100 * a$differ, 1))))
  sw <- d$switching
  cat(sprintf(paste0(
    "Label switching: components changed order %d times in all (at most %s%% ",
    "of a chain's kept iterations)\n"),
    sum(sw$reorderings), format(round(100 * max(c(0, sw$rate), na.rm = TRUE), 2))))
  if (!is.na(d$empty)) {
    cat(sprintf("Some component empty in %s%% of the draws\n",
                format(round(100 * d$empty, 1))))
  }
  if (x$method == "metropolis") {
    cat(paste0(
      "\nThe Metropolis-Hastings label step lowers a component's probability by\n",
      "a factor exp(-0.01) for each other observation in it, which pulls large\n",
      "data toward groups of equal size; its weights are average assignment\n",
      "probabilities. Use method = \"dirichlet\" where the weights matter.\n"))
    if (!is.na(d$penalty_moved)) {
      cat(sprintf(paste0(
        "Here the same mixture fitted without that factor (by EM from this\n",
        "fit's parameters) puts %s%% of the observations in another group.\n"),
        format(round(100 * d$penalty_moved, 1))))
    }
  }
}
