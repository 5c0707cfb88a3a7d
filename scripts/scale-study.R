# Which unit should the samplers' fixed priors act in?
#
# Fits real one-dimensional data sets and simulations with planted groups
# under several candidate units and compares each fit with mclust's EM fit
# of the same k (model "V", started from the same k-means partition) and,
# for simulations, with the truth.  Prints one table row per data set, k,
# rule and repeat, then a summary per rule, and writes the rows to a CSV
# file.
#
#   R_LIBS=.lib Rscript scripts/scale-study.R [n_iter] [repeats] [rules] [method] [out] [only]
#
# `only`, a regular expression, keeps the data sets whose names match (e.g.
# `"geyser|precip|rounded"` for the tied and rounded cases).
# e.g. `Rscript scripts/scale-study.R 1500 2 sd,within dirichlet`.  A rule
# "name@start" runs from another start than the package's default (see
# compare() below), e.g. `within@kmeans,within` compares the former start
# with the current one.  `out` defaults to scale-study-<method>.csv in the
# working directory.
#
# The vignette's section on the unit of the priors computes its table and
# figures from three such files; from the repository root, after a change
# to the samplers, the start or the unit:
#
#   for m in dirichlet metropolis; do
#     Rscript scripts/scale-study.R 2000 3 within@kmeans,within $m \
#       vignettes/scale-study/start-$m.csv
#   done
#   Rscript scripts/scale-study.R 2000 3 sd,within dirichlet \
#     vignettes/scale-study/sd-within-dirichlet.csv
#
# What it showed, and why "within" is the default: sd(y) leaves many
# components of 5 or more members at several times their members' sd; the
# spreads of all the data (MAD, IQR) are as bad on data with distant
# groups; the pooled within-group sd helps but leaves small tight groups
# (galaxies, the tight simulations) well above their spread; capping it by the
# groups' sds fails when a starting group holds a few tail points of a wide
# neighbour; capping it at twice the smallest MAD of a group of 5 or more
# ("within") keeps such components near their members' spread wherever the
# start finds the groups.  Starting from EM's means ("within@em") shows what
# remains is the start: a unit small enough for a tight group also holds
# each mean near its k-means start, hence the default start refines the
# k-means centres by EM.  The best likelihood of EM from the k-means
# centres and from the widest gaps ("within@best") finds the tight group of
# the last simulation but groups the galaxies with k = 4 unlike EM.
#
# Starts and ties (vignettes/scale-study/starts-dirichlet.csv, from
# `Rscript scripts/scale-study.R 2000 2 within@single,within dirichlet`):
# the best of several EM runs ("within", the default) against the single
# run from the k-means centres ("within@single").  On tied geyser
# durations with k = 3 the single run put a starting group on the heap of
# durations recorded as 4.0, whose MAD gave a unit of 0.099 and a fit 34
# below EM's log-likelihood (-265.6) with an empty component; from the best
# run the unit is 0.198 and the fit is 0.2 below EM's.  precip with k = 3
# goes from 2.2 below EM to EM's level; the simulated large group beside
# two merged ones (600 + 150 + 150) from 19 below mclust's best start
# (which splits it too) to 45 above it, with the true grouping (ARI 0.99);
# the tight group of 6 is found in every repeat.  The rounded simulations
# (to 0.5, one with a tight group) and every other case keep their unit and
# their fit, within 1 of EM's log-likelihood, except the galaxies with
# k = 4 (9 below EM's optimum, whose fourth component is a broad
# background of sd 5,870 that the chains do not settle on; the single run
# stopped elsewhere, 0.7 above it) and log islands (1.3 below instead of
# 0.3).  A floor on each group's MAD at the data's rounding step changes
# no unit of any case here, so the rule "within" stays as it is: on these
# tied and rounded data its failures came from the start's groups.

suppressPackageStartupMessages({
  library(Vantorel)
  library(mclust)
  library(MASS)
})

args <- commandArgs(trailingOnly = TRUE)
n_iter <- if (length(args) >= 1) as.integer(args[1]) else 1500L
repeats <- if (length(args) >= 2) as.integer(args[2]) else 2L
rules <- if (length(args) >= 3) strsplit(args[3], ",")[[1]] else
  c("sd", "mad", "iqr", "pooled", "geomean", "cap-sd2", "cap-mad1", "cap-mad3",
    "within", "within@em")
method <- if (length(args) >= 4) args[4] else "dirichlet"
out <- if (length(args) >= 5) args[5] else sprintf("scale-study-%s.csv", method)
only <- if (length(args) >= 6) args[6] else ""

# --- data -----------------------------------------------------------------

real_sets <- list(
  list("galaxies", MASS::galaxies, 3), list("galaxies", MASS::galaxies, 4),
  list("precip", as.double(precip), 2),
  list("islands", as.double(islands), 2), list("log islands", log(as.double(islands)), 2),
  list("rivers", as.double(rivers), 2), list("log rivers", log(as.double(rivers)), 2),
  list("eruptions", faithful$eruptions, 2), list("waiting", faithful$waiting, 2),
  list("geyser duration", MASS::geyser$duration, 2),
  # Tied values: durations coded 2.0 and 4.0 ("short", "long") for many
  # eruptions, rainfall to the inch at several cities.
  list("geyser duration", MASS::geyser$duration, 3),
  list("precip", as.double(precip), 3),
  list("acidity", mclust::acidity, 2),
  list("petal length", iris$Petal.Length, 2), list("petal length", iris$Petal.Length, 3),
  list("quake depth", quakes$depth, 2)
)

# Planted groups: sizes, means and sds.
planted <- list(
  list("sim: tight 8 + wide 300", c(300, 8), c(0, 8), c(1, 0.2)),
  list("sim: 150 + tight 10 + 150", c(150, 10, 150), c(0, 10, 20), c(2, 0.3, 2)),
  list("sim: wide 7 + tight 300", c(300, 7), c(0, 8), c(0.5, 2)),
  list("sim: 400 + 40", c(400, 40), c(0, 4), c(1, 0.5)),
  list("sim: 100 + 100", c(100, 100), c(0, 5), c(1, 1)),
  # k-means misses the small group here: the start, not the unit, decides.
  list("sim: 200 + tight 6 + 50", c(200, 6, 50), c(0, 9, 16), c(2, 0.3, 1)),
  # Measurements rounded to 0.5 (the fifth element), a tight group among them.
  list("sim rounded: 300 + 200", c(300, 200), c(0, 4), c(1, 1), 0.5),
  list("sim rounded: 300 + tight 60", c(300, 60), c(0, 5), c(1, 0.4), 0.5),
  # A large group beside two smaller ones that one EM run merges.
  list("sim: 600 + 150 + 150", c(600, 150, 150), c(0, 5, 7), c(1, 0.5, 0.5))
)
simulate <- function(p, seed) {
  set.seed(seed)
  y <- unlist(Map(stats::rnorm, p[[2]], p[[3]], p[[4]]))
  if (length(p) >= 5) y <- round(y / p[[5]]) * p[[5]]
  list(y = y, truth = rep(seq_along(p[[2]]), p[[2]]), means = p[[3]],
       sds = p[[4]], weights = p[[2]] / sum(p[[2]]))
}

# --- candidate units --------------------------------------------------------

start_groups <- function(y, mu) Vantorel:::nearest_centre(y, mu)
candidate_unit <- function(rule, y, mu) {
  g <- start_groups(y, mu)
  members <- split(y, g)
  ss <- sum(vapply(members, function(v) sum((v - mean(v))^2), 0))
  pooled <- sqrt(ss / (length(y) - length(members)))
  big <- members[lengths(members) >= 5]
  sds <- vapply(big, stats::sd, 0)
  mads <- vapply(big, stats::mad, 0)
  mads <- mads[mads > 0]
  switch(rule,
    # Today's unit.
    sd = stats::sd(y),
    # Robust spreads of all the data.
    mad = stats::mad(y),
    iqr = stats::IQR(y) / 1.349,
    # Pooled within-group sd of the starting groups.
    pooled = pooled,
    # Geometric mean of the starting groups' sds.
    geomean = exp(mean(log(sds[sds > 0]))),
    # Pooled sd, at most c times the sd of any starting group of 5 or more.
    "cap-sd2" = min(pooled, 2 * sds),
    # Pooled sd, at most c times the MAD of any starting group of 5 or more;
    # c = 2 is the package's rule "within".
    "cap-mad1" = min(pooled, 1 * mads),
    "cap-mad3" = min(pooled, 3 * mads),
    within = Vantorel:::prior_unit(y, mu, "within"),
    stop("unknown rule ", rule)
  )
}

# --- reference fit ----------------------------------------------------------

# mclust's EM from the k-means partition or from its own hierarchical
# start, whichever reaches the higher log-likelihood: either can stop at a
# poor local maximum (a large group split in two while two smaller ones
# merge, a component on a heap of tied values).
em_fit <- function(y, k) {
  start <- stats::kmeans(y, centers = stats::quantile(y, (seq_len(k) - 0.5) / k))$cluster
  runs <- list(mclust::me(modelName = "V", data = y, z = mclust::unmap(start)),
               mclust::Mclust(y, G = k, modelNames = "V", verbose = FALSE))
  logliks <- vapply(runs, function(r) {
    if (is.null(r) || anyNA(r$parameters$mean) || !is.finite(r$loglik)) -Inf else r$loglik
  }, 0)
  em <- runs[[which.max(logliks)]]
  o <- order(em$parameters$mean)
  list(
    loglik = max(logliks),
    class = match(mclust::map(em$z), o),
    means = em$parameters$mean[o],
    sds = sqrt(em$parameters$variance$sigmasq)[if (length(em$parameters$variance$sigmasq) > 1) o else 1],
    weights = em$parameters$pro[o]
  )
}

# --- one comparison ----------------------------------------------------------

# --- starting means ------------------------------------------------------------

# The package's former default start: k-means centres started from evenly
# spaced quantiles, the quantiles themselves if k-means cannot run.
kmeans_start <- function(y, k) {
  start <- stats::quantile(y, probs = (seq_len(k) - 0.5) / k, names = FALSE)
  if (k == 1L || anyDuplicated(start) > 0L) return(start)
  centres <- tryCatch(
    suppressWarnings(stats::kmeans(y, centers = start, iter.max = 100L)$centers),
    error = function(e) NULL)
  if (is.null(centres) || any(!is.finite(centres))) return(start)
  sort(as.double(centres))
}
# The means of the groups cut at the k - 1 widest gaps between sorted values.
gap_start <- function(y, k) {
  s <- sort(y)
  gaps <- diff(s)
  cuts <- sort(order(gaps, decreasing = TRUE)[seq_len(k - 1L)])
  as.double(tapply(s, findInterval(s, s[cuts] + gaps[cuts] / 2), mean))
}
# Several starts: the EM refinement of the k-means centres and of the
# widest-gap means, whichever reaches the higher likelihood.
best_start <- function(y, k) {
  runs <- list(Vantorel:::em_means(y, kmeans_start(y, k)),
               if (k > 1L) Vantorel:::em_means(y, gap_start(y, k)))
  runs <- Filter(Negate(is.null), runs)
  if (length(runs) == 0L) return(Vantorel:::default_means(y, k))
  runs[[which.max(vapply(runs, `[[`, 0, "loglik"))]]$means
}

# --- one comparison ----------------------------------------------------------

# A rule "name@start" runs the unit rule `name` from another start than the
# package's default (the best of several EM runs as fit_mixture() finds
# it with the fit's seed, from which the chains start apart): "kmeans" (the former default, k-means
# centres), "single" (the former default, one EM run from the k-means
# centres), "best" (best_start()) or "em" (mclust's EM means; the unit then
# still comes from the k-means start's groups, to show how much the start
# alone decides).  Those chains start at the prior centres.  Otherwise the
# unit comes from the groups of the start the chain runs from.
compare <- function(name, y, k, rule, rep, em, truth = NULL) {
  parts <- strsplit(rule, "@", fixed = TRUE)[[1]]
  from <- if (length(parts) > 1) parts[2] else "default"
  seed <- 1000 * rep + k
  mu <- switch(from,
    default = Vantorel:::start_draws(seed, k, TRUE, y)$mode$means,
    single = Vantorel:::default_means(y, k),
    kmeans = , em = kmeans_start(y, k),
    best = best_start(y, k),
    stop("unknown start ", from))
  unit <- candidate_unit(parts[1], y, mu)
  start <- if (from == "em") em$means else mu
  fit <- fit_mixture(y, k = k, mu_init = start, scale = unit, method = method,
                     n_iter = n_iter, seed = seed,
                     start = if (from == "default") "em" else "mu_init")
  comp <- fit$components
  o <- order(comp$mean)
  groups <- match(fitted(fit), o)
  counts <- tabulate(groups, k)
  member_sd <- vapply(seq_len(k), function(j) {
    if (counts[j] >= 2) stats::sd(y[groups == j]) else NA_real_
  }, 0)
  # The log-likelihood of the data at the fit's posterior means.
  loglik <- sum(log(rowSums(vapply(seq_len(k), function(j) {
    comp$weight[j] * stats::dnorm(y, comp$mean[j], comp$sd[j])
  }, numeric(length(y))))))
  ratio <- comp$sd[o] / member_sd
  ratio[counts < 5] <- NA
  row <- data.frame(
    data = name, k = k, rule = rule, rep = rep, method = method, n_iter = n_iter,
    unit = signif(unit, 3),
    ari_em = round(mclust::adjustedRandIndex(groups, em$class), 3),
    ari_truth = if (is.null(truth)) NA else
      round(mclust::adjustedRandIndex(groups, truth$truth), 3),
    sd_ratio_max = if (all(is.na(ratio))) NA else round(max(ratio, na.rm = TRUE), 2),
    sd_ratio_min = if (all(is.na(ratio))) NA else round(min(ratio, na.rm = TRUE), 2),
    # Mean differences in EM standard deviations, largest over components.
    mean_vs_em = round(max(abs(comp$mean[o] - em$means) / em$sds), 2),
    sd_vs_em_max = round(max(comp$sd[o] / em$sds), 2),
    weight_vs_em = round(max(abs(comp$weight[o] - em$weights)), 3),
    loglik = round(loglik, 1), em_loglik = round(em$loglik, 1),
    n = paste(counts, collapse = "/"),
    start = paste(signif(start, 3), collapse = "/"),
    means = paste(signif(comp$mean[o], 3), collapse = "/"),
    sds = paste(signif(comp$sd[o], 3), collapse = "/"),
    weights = paste(round(comp$weight[o], 2), collapse = "/"),
    em_means = paste(signif(em$means, 3), collapse = "/"),
    em_sds = paste(signif(em$sds, 3), collapse = "/"),
    em_weights = paste(round(em$weights, 2), collapse = "/"),
    stringsAsFactors = FALSE
  )
  if (!is.null(truth)) {
    row$mean_vs_truth <- round(max(abs(comp$mean[o] - truth$means) / truth$sds), 2)
    row$sd_vs_truth <- paste(round(comp$sd[o] / truth$sds, 2), collapse = "/")
    row$weight_vs_truth <- round(max(abs(comp$weight[o] - truth$weights)), 3)
  }
  row
}

rows <- list()
real_sets <- Filter(function(s) grepl(only, s[[1]]), real_sets)
planted <- Filter(function(p) grepl(only, p[[1]]), planted)
for (s in real_sets) {
  em <- em_fit(s[[2]], s[[3]])
  for (rule in rules) for (r in seq_len(repeats)) {
    rows[[length(rows) + 1]] <- compare(s[[1]], s[[2]], s[[3]], rule, r, em)
  }
}
for (i in seq_along(planted)) {
  p <- planted[[i]]
  sim <- simulate(p, 100 + i)
  em <- em_fit(sim$y, length(p[[2]]))
  for (rule in rules) for (r in seq_len(repeats)) {
    rows[[length(rows) + 1]] <- compare(p[[1]], sim$y, length(p[[2]]), rule, r, em, sim)
  }
}
cols <- unique(unlist(lapply(rows, names)))
rows <- lapply(rows, function(r) { r[setdiff(cols, names(r))] <- NA; r[cols] })
tab <- do.call(rbind, rows)
utils::write.csv(tab, out, row.names = FALSE)

options(width = 250)
print(tab[c("data", "k", "rule", "rep", "unit", "ari_em", "ari_truth", "sd_ratio_max",
            "sd_ratio_min", "mean_vs_em", "sd_vs_em_max", "weight_vs_em", "loglik",
            "em_loglik", "n", "sds", "em_sds")],
      row.names = FALSE)

cat("\nPer rule: mean ARI vs EM, worst ARI vs EM, mean ARI vs truth, worst sd ratio,",
    "components with sd > 2x their members' sd, largest log-likelihood shortfall",
    "against EM's\n")
for (rule in rules) {
  t <- tab[tab$rule == rule, ]
  cat(sprintf("%-13s ARI(EM) mean %.3f min %.3f | ARI(truth) mean %.3f | sd ratio max %.2f | >2x: %d | mean diff (EM sds) max %.2f | loglik short %.1f\n",
              rule, mean(t$ari_em), min(t$ari_em), mean(t$ari_truth, na.rm = TRUE),
              if (all(is.na(t$sd_ratio_max))) NA else max(t$sd_ratio_max, na.rm = TRUE),
              sum(t$sd_ratio_max > 2, na.rm = TRUE),
              max(t$mean_vs_em), max(t$em_loglik - t$loglik)))
}
