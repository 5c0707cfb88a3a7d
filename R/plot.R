#' Plot a mixture fit
#'
#' Two plots of the fit, or the traces of its chains, in base graphics, on
#' one page. The plots of the fit:
#' 1. a histogram of the data on the density scale, each bar stacked by the
#'    assigned components, with the fitted component densities (weight times
#'    normal density, dashed) and the mixture density (solid) overlaid when
#'    the sampler returns posterior parameters (the Dirichlet sampler);
#' 2. each observation's assignment confidence (its largest averaged
#'    assignment probability) against its value, coloured by component.
#'
#' When more than one plot is chosen and the device holds one plot per page,
#' the plots are laid out side by side on one page (the layout is restored
#' afterwards); on a device already divided by `par(mfrow = )` or
#' [graphics::layout()] they fill its cells.
#'
#' @param x A `"vantorel_fit"` object from [fit_mixture()].
#' @param which Which plots to draw: any of 1 (histogram) and 2 (confidence).
#' @param breaks Histogram breaks, as for [graphics::hist()]. Default: about
#'   1.5 sqrt(n) bins of equal width (at least 10, at most 50) spanning the
#'   data.
#' @param col Colours of the components, one per component. Default:
#'   `grDevices::hcl.colors(k, "Dark 3")`.
#' @param xlab Label of the data axis. Default: the expression given as `y`.
#' @param type `"fit"` (default) for the plots above; `"trace"` for the
#'   traces of the recorded draws of every chain, one panel per variable and
#'   one line per chain (`which`, `breaks` and `xlab` are then not used).
#' @param variables For `type = "trace"`: the variables to show, among those
#'   of [as_draws_array.vantorel_fit()]. Default: the log-likelihood and the
#'   component means.
#' @param ... Not used.
#' @return `x`, invisibly.
#' @export
#' @examples
#' set.seed(8)
#' fit <- fit_mixture(faithful$eruptions, k = 2, n_iter = 500)
#' plot(fit)
#' plot(fit, which = 1)
#' plot(fit, type = "trace")
plot.vantorel_fit <- function(x, which = c(1L, 2L), breaks = NULL, col = NULL,
                              xlab = NULL, type = c("fit", "trace"),
                              variables = NULL, ...) {
  type <- if (identical(type, c("fit", "trace"))) "fit" else
    check_choice(type, "type", c("fit", "trace"))
  if (type == "trace") {
    plot_trace(x, variables, col)
    return(invisible(x))
  }
  if (!is.numeric(which) || length(which) == 0L || !all(which %in% 1:2)) {
    vantorel_abort(sprintf("`which` must contain only 1 and 2, not %s.",
                           describe_value(which)), if (is.numeric(which)) "value" else "type",
                   rlang::current_env())
  }
  k <- x$k
  if (is.null(col)) {
    col <- grDevices::hcl.colors(max(k, 2L), "Dark 3")[seq_len(k)]
  } else if (length(col) != k) {
    vantorel_abort(sprintf("`col` must have one colour per component (%d), not %s.",
                           k, describe_value(col)), "value", rlang::current_env())
  }
  if (is.null(xlab)) {
    xlab <- if (is.null(x$call$y)) "y" else deparse1(x$call$y)
  }
  if (length(unique(which)) > 1L && prod(graphics::par("mfrow")) == 1L) {
    old <- graphics::par(mfrow = c(1L, length(unique(which))))
    on.exit(graphics::par(old), add = TRUE)
  }
  if (1L %in% which) {
    plot_histogram(x, breaks, col, xlab)
  }
  if (2L %in% which) {
    plot_confidence(x, col, xlab)
  }
  invisible(x)
}

plot_histogram <- function(x, breaks, col, xlab) {
  y <- x$y
  k <- x$k
  if (is.null(breaks)) {
    bins <- min(50, max(10, ceiling(1.5 * sqrt(length(y)))))
    breaks <- seq(min(y), max(y), length.out = bins + 1L)
  }
  br <- graphics::hist(y, breaks = breaks, plot = FALSE)$breaks
  width <- diff(br)
  # Bar heights on the density scale, one row per component, stacked.
  heights <- vapply(seq_len(k), function(g) {
    graphics::hist(y[x$groups == g], breaks = br, plot = FALSE)$counts
  }, numeric(length(width)))
  dim(heights) <- c(length(width), k)
  heights <- heights / (length(y) * width)
  tops <- t(apply(heights, 1L, cumsum))
  dim(tops) <- dim(heights)

  comp <- x$components
  with_density <- draws_parameters(x$method)
  xlim <- range(br) + c(-1, 1) * 0.04 * diff(range(br))
  grid <- seq(xlim[1L], xlim[2L], length.out = 401L)
  if (with_density) {
    dens <- vapply(seq_len(k), function(g) {
      comp$weight[g] * stats::dnorm(grid, comp$mean[g], comp$sd[g])
    }, numeric(length(grid)))
    dim(dens) <- c(length(grid), k)
    mixture <- rowSums(dens)
  }
  ymax <- max(tops, if (with_density) mixture, 0)

  graphics::plot.new()
  graphics::plot.window(xlim = xlim, ylim = c(0, ymax * 1.04))
  fill <- grDevices::adjustcolor(col, alpha.f = 0.45)
  for (g in seq_len(k)) {
    bottom <- if (g == 1L) 0 else tops[, g - 1L]
    graphics::rect(br[-length(br)], bottom, br[-1L], tops[, g],
                   col = fill[g], border = "grey40", lwd = 0.5)
  }
  if (with_density) {
    # The mixture first, so that the component curves stay visible where
    # they coincide with it.
    graphics::lines(grid, mixture, lwd = 2)
    for (g in seq_len(k)) {
      graphics::lines(grid, dens[, g], col = col[g], lwd = 2, lty = 2)
    }
  }
  graphics::axis(1)
  graphics::axis(2)
  graphics::box()
  graphics::title(main = "Data by assigned component", xlab = xlab, ylab = "Density")
  labels <- paste("component", seq_len(k))
  if (with_density) {
    graphics::legend("topright", legend = c(labels, "mixture"),
                     fill = c(fill, NA), border = c(rep("grey40", k), NA),
                     col = c(col, "black"), lty = c(rep(2, k), 1), lwd = 2,
                     bty = "n", cex = 0.8)
  } else {
    graphics::legend("topright", legend = labels, fill = fill, bty = "n", cex = 0.8)
  }
}

plot_confidence <- function(x, col, xlab) {
  graphics::plot(x$y, x$confidence, col = col[x$groups], pch = 16,
                 ylim = c(min(0.5, x$confidence, na.rm = TRUE), 1),
                 xlab = xlab, ylab = "Assignment confidence",
                 main = "Largest assignment probability")
  graphics::abline(h = 0.9, lty = 3, col = "grey40")
  graphics::legend("bottomright", legend = paste("component", seq_len(x$k)),
                   col = col, pch = 16, bty = "n", cex = 0.8)
}
