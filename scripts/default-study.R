# Which sampler should fit_mixture() use by default?
#
# Fits real one-dimensional data sets and simulations (separated and
# overlapping groups, unequal sizes and spreads, tied values) with each
# candidate sampler at its default length and compares:
#   - effective draws per second: the smallest bulk ESS over the weights,
#     means and sds, divided by the wall time of the whole fit_mixture()
#     call (start, sampling, pooling and diagnostics);
#   - the largest R-hat over those and the log-likelihood;
#   - whether the fit warned, and with which warnings;
#   - the fit against the best EM optimum (mclust's EM, model "V", from its
#     own start and from 20 random partitions): the difference of the
#     log-likelihoods at the posterior means and at the EM optimum, and the
#     adjusted Rand index of the hard assignments; for simulations also
#     against the truth.
# Writes one row per fit to a CSV file, which the vignette's section on the
# default sampler reads.
#
#   R_LIBS=.lib Rscript scripts/default-study.R [repeats] [methods] [out] [cases]
#
# `cases`, a regular expression matched against "data n" (e.g.
# "overlapping 5000"), fits only the cases it matches and replaces their
# rows in `out`, keeping the others.
#
# From the repository root, after a change to the samplers or the defaults:
#
#   Rscript scripts/default-study.R 3 dirichlet,marginal \
#     vignettes/default-study/default-study.csv

suppressPackageStartupMessages({
  library(Vantorel)
  library(mclust)
  library(MASS)
})

args <- commandArgs(trailingOnly = TRUE)
repeats <- if (length(args) >= 1) as.integer(args[1]) else 3L
methods <- if (length(args) >= 2) strsplit(args[2], ",")[[1]] else
  c("dirichlet", "marginal")
out <- if (length(args) >= 3) args[3] else "default-study.csv"
only <- if (length(args) >= 4) args[4] else NULL
chosen <- function(name, n) is.null(only) || grepl(only, paste(name, n))

# --- data -----------------------------------------------------------------

real_sets <- list(
  list("eruptions", faithful$eruptions, 2),
  list("waiting", as.double(faithful$waiting), 2),
  list("galaxies", MASS::galaxies, 3),
  list("geyser duration (ties)", MASS::geyser$duration, 3),
  list("precip", as.double(precip), 2),
  list("acidity", mclust::acidity, 2),
  list("petal length", iris$Petal.Length, 2),
  list("log rivers", log(as.double(rivers)), 2)
)

# Planted groups: name, n, shares, means, sds, rounding (0: none).
planted <- list(
  list("separated", 1e3, c(1, 1, 1) / 3, c(-4, 0, 4), c(1, 1, 1), 0),
  list("separated", 1e4, c(1, 1, 1) / 3, c(-4, 0, 4), c(1, 1, 1), 0),
  list("overlapping", 1e3, c(1, 1, 1) / 3, c(-2, 0, 2), c(0.7, 0.7, 0.7), 0),
  list("overlapping", 1e4, c(1, 1, 1) / 3, c(-2, 0, 2), c(0.7, 0.7, 0.7), 0),
  list("separated", 5e3, c(1, 1, 1) / 3, c(-4, 0, 4), c(1, 1, 1), 0),
  list("overlapping", 5e3, c(1, 1, 1) / 3, c(-2, 0, 2), c(0.7, 0.7, 0.7), 0),
  list("unequal sizes and spreads", 5e3, c(0.7, 0.15, 0.15), c(0, 6, 7.5),
       c(1.5, 0.3, 0.3), 0),
  list("unequal sizes and spreads", 2e3, c(0.7, 0.15, 0.15), c(0, 6, 7.5),
       c(1.5, 0.3, 0.3), 0),
  list("two close groups", 1e3, c(0.6, 0.4), c(0, 2.5), c(1, 0.8), 0),
  list("rounded to 0.5 (ties)", 2e3, c(0.5, 0.5), c(0, 5), c(1, 1.5), 0.5)
)

simulate <- function(p, seed) {
  set.seed(seed)
  sizes <- as.vector(stats::rmultinom(1, p[[2]], p[[3]]))
  y <- unlist(Map(stats::rnorm, sizes, p[[4]], p[[5]]))
  if (p[[6]] > 0) y <- round(y / p[[6]]) * p[[6]]
  list(y = y, truth = rep(seq_along(sizes), sizes))
}

# --- the best EM optimum ------------------------------------------------------

# mclust's EM from its own hierarchical start and from random partitions;
# the optimum with the highest log-likelihood.
best_em <- function(y, k, starts = 20L) {
  fits <- list(mclust::Mclust(y, G = k, modelNames = "V", verbose = FALSE))
  set.seed(99)
  for (s in seq_len(starts)) {
    z <- mclust::unmap(sample.int(k, length(y), replace = TRUE), groups = seq_len(k))
    fits[[length(fits) + 1L]] <- tryCatch(
      suppressWarnings(mclust::me(modelName = "V", data = y, z = z)),
      error = function(e) NULL)
  }
  ll <- vapply(fits, function(f) {
    if (is.null(f) || is.null(f$loglik) || !is.finite(f$loglik) ||
        anyNA(f$parameters$mean)) -Inf else f$loglik
  }, 0)
  best <- fits[[which.max(ll)]]
  list(loglik = max(ll), class = mclust::map(best$z))
}

# --- one fit ------------------------------------------------------------------

one_fit <- function(name, y, k, method, rep, em, truth = NULL) {
  warned <- character()
  wall <- system.time(fit <- withCallingHandlers(
    fit_mixture(y, k = k, method = method, seed = 1000L * rep + k),
    warning = function(w) {
      warned <<- c(warned, class(w)[1L])
      invokeRestart("muffleWarning")
    }))[["elapsed"]]
  conv <- fit$diagnostics$convergence
  drawn <- grepl("^(weight|mean|sd)\\[", conv$variable) & !conv$constant
  ess <- min(conv$ess_bulk[drawn], na.rm = TRUE)
  data.frame(
    data = name, n = length(y), k = k, method = method, rep = rep,
    iterations = fit$settings$n_iter,
    seconds = wall,
    ess_bulk_min = ess,
    ess_per_second = ess / wall,
    rhat_max = max(conv$rhat[drawn], na.rm = TRUE),
    warned = length(warned) > 0L,
    warnings = paste(unique(warned), collapse = " "),
    loglik_gap = as.numeric(logLik(fit)) - em$loglik,
    ari_em = mclust::adjustedRandIndex(fitted(fit), em$class),
    ari_truth = if (is.null(truth)) NA_real_ else
      mclust::adjustedRandIndex(fitted(fit), truth),
    stringsAsFactors = FALSE
  )
}

rows <- list()
report <- function(row) {
  rows[[length(rows) + 1L]] <<- row
  with(row, message(sprintf(
    "%-26s n=%-6d k=%d %-10s rep %d: %6.1f s, ESS %6.0f (%7.1f/s), R-hat %.3f, loglik - EM %7.2f, ARI(EM) %.2f%s",
    data, n, k, method, rep, seconds, ess_bulk_min, ess_per_second, rhat_max,
    loglik_gap, ari_em, if (warned) paste0(", warned: ", warnings) else "")))
}

for (set in real_sets) {
  if (!chosen(set[[1]], length(set[[2]]))) next
  em <- best_em(set[[2]], set[[3]])
  for (method in methods) {
    report(one_fit(set[[1]], set[[2]], set[[3]], method, 1L, em))
  }
}
for (p in planted) {
  if (!chosen(p[[1]], p[[2]])) next
  k <- length(p[[3]])
  for (rep in seq_len(repeats)) {
    sim <- simulate(p, 100L * rep + k)
    em <- best_em(sim$y, k)
    for (method in methods) {
      report(one_fit(p[[1]], sim$y, k, method, rep, em, sim$truth))
    }
  }
}

table <- do.call(rbind, rows)
if (!is.null(only) && file.exists(out)) {
  kept <- utils::read.csv(out, stringsAsFactors = FALSE)
  kept <- kept[!(paste(kept$data, kept$n) %in% paste(table$data, table$n)), ]
  table <- rbind(kept, table)
}
dir.create(dirname(out), showWarnings = FALSE, recursive = TRUE)
utils::write.csv(table, out, row.names = FALSE)

summary_rows <- stats::aggregate(
  cbind(ess_per_second, rhat_max, warned, loglik_gap, ari_em) ~ method,
  table, function(x) c(median = stats::median(x), mean = mean(x)))
print(summary_rows)
message("Written to ", out)
