# How often do default fits of clean simulated mixtures warn?
#
# Simulates mixtures the model describes exactly (separated groups, unequal
# sizes, unequal spreads, moderate overlap), fits each with fit_mixture()'s
# defaults and counts the fits that raise any of the package's warnings, by
# kind. Each data set is fitted twice:
#   - "target": the default, `n_iter` left out, so the chains run in
#     stretches until R-hat and ESS reach their limits or `max_iter`;
#   - "fixed": `n_iter` set to the default fixed length the chains ran
#     before fits by target (the first stretch of a fit by target).
# Prints one row per size and length rule: fits, fits that warned, the
# warnings by kind, the median and largest iterations per chain, and the
# median seconds per fit.
#
#   R_LIBS=.lib Rscript scripts/warning-rates.R [fits at 1e3] [fits at 1e4]
#
# Defaults: 20 fits at n = 1e3 and 4 at n = 1e4.

suppressPackageStartupMessages(library(Vantorel))

args <- commandArgs(trailingOnly = TRUE)
fits_small <- if (length(args) >= 1) as.integer(args[1]) else 20L
fits_large <- if (length(args) >= 2) as.integer(args[2]) else 4L

# Clean mixtures: name, shares, means, sds.
scenarios <- list(
  list("separated", c(1, 1, 1) / 3, c(-4, 0, 4), c(1, 1, 1)),
  list("unequal sizes", c(0.6, 0.3, 0.1), c(0, 4, 8), c(1, 1, 1)),
  list("unequal spreads", c(0.5, 0.5), c(0, 3), c(0.4, 1.5)),
  list("moderate overlap", c(0.5, 0.5), c(0, 3), c(1, 1))
)

simulate <- function(s, n, seed) {
  set.seed(seed)
  sizes <- as.vector(stats::rmultinom(1, n, s[[2]]))
  unlist(Map(stats::rnorm, sizes, s[[3]], s[[4]]))
}

# The package's warnings raised by one fit, by kind, with the fit.
fit_once <- function(y, k, seed, n_iter) {
  kinds <- character()
  started <- proc.time()[["elapsed"]]
  fit <- withCallingHandlers(
    fit_mixture(y, k = k, seed = seed, n_iter = n_iter, cores = 2),
    warning = function(w) {
      kinds <<- c(kinds, sub("^vantorel_warning_", "",
                             grep("^vantorel_warning_", class(w), value = TRUE)[1]))
      invokeRestart("muffleWarning")
    })
  list(kinds = kinds, iterations = fit$settings$n_iter,
       seconds = proc.time()[["elapsed"]] - started)
}

# The default fixed length of chains before fits by target.
first_stretch <- function(n, k) {
  Vantorel:::default_chain_iterations(n, k)
}

rows <- list()
for (n in c(1e3, 1e4)) {
  fits <- if (n == 1e3) fits_small else fits_large
  runs <- list(target = list(), fixed = list())
  for (i in seq_len(fits)) {
    s <- scenarios[[(i - 1L) %% length(scenarios) + 1L]]
    k <- length(s[[3]])
    y <- simulate(s, n, 1000L + i)
    runs$target[[i]] <- fit_once(y, k, i, NULL)
    runs$fixed[[i]] <- fit_once(y, k, i, first_stretch(n, k))
    shown <- function(kinds) if (length(kinds)) paste(kinds, collapse = ",") else "-"
    cat(sprintf("n = %g, fit %d (%s): target %s in %d iterations; fixed %s\n", n, i,
                s[[1]], shown(runs$target[[i]]$kinds), runs$target[[i]]$iterations,
                shown(runs$fixed[[i]]$kinds)))
  }
  for (rule in names(runs)) {
    r <- runs[[rule]]
    if (length(r) == 0L) next
    kinds <- unlist(lapply(r, `[[`, "kinds"))
    iterations <- vapply(r, `[[`, 0, "iterations")
    rows[[length(rows) + 1L]] <- data.frame(
      n = n, length = rule, fits = length(r),
      warned = sum(vapply(r, function(x) length(x$kinds) > 0L, TRUE)),
      kinds = if (length(kinds)) paste(names(table(kinds)), table(kinds),
                                       sep = ": ", collapse = ", ") else "-",
      median_iter = stats::median(iterations), max_iter = max(iterations),
      median_s = round(stats::median(vapply(r, `[[`, 0, "seconds")), 1)
    )
  }
}
cat("\n")
print(do.call(rbind, rows), row.names = FALSE, right = FALSE)
