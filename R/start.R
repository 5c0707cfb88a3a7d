# The start rule: the prior centres of the means and where the chains
# start (the best of several EM runs, best_em_mode(), below), the single
# run from the k-means centres it falls back on, and the one EM for a
# normal mixture with unequal variances, with which the Metropolis-Hastings
# penalty diagnostic also refits a mixture (diagnostics.R).
#
# Each mean's prior is centred on its prior centre, with the standard
# deviation of the unit of the priors; when that unit is the spread within
# the groups, a mean cannot travel far from there.  k-means centres
# minimise the squared distances to the centres, so they split the data
# where a mixture with unequal variances would not: a wide group's shoulder
# and a few distant values end up sharing a centre between them.  An EM
# run for that mixture moves the centres towards a local maximum of the
# mixture likelihood, so that each component starts where the fit would
# put it; from several starts, towards the best such maximum found.

# The single EM start: k-means centres started from the quantiles of y at
# evenly spaced probabilities, refined by a short EM run for a mixture with
# unequal variances, in increasing order.  Starting a component on a small
# outlying group (which plain quantiles miss) matters.  Neither step draws
# a random number; if k-means cannot run (repeated quantiles, an emptied
# cluster) the quantiles are used as they are, and if EM degenerates the
# k-means centres.  The fallback of chosen_mode() when every run of
# best_em_mode() degenerates.
default_means <- function(y, k) {
  start <- stats::quantile(y, probs = (seq_len(k) - 0.5) / k, names = FALSE)
  if (k == 1L || anyDuplicated(start) > 0L) {
    return(start)
  }
  centres <- tryCatch(
    suppressWarnings(stats::kmeans(y, centers = start, iter.max = 100L)$centers),
    error = function(e) NULL
  )
  if (is.null(centres) || any(!is.finite(centres))) {
    return(start)
  }
  refine_means(y, as.double(centres))
}

# The refined means, or `centres` (sorted) when EM cannot refine them.
refine_means <- function(y, centres) {
  em <- em_means(y, centres)
  if (is.null(em)) sort(centres) else em$means
}

# At most this many values of n * k enter the EM run; larger data are
# replaced by evenly spaced order statistics, which keep the shape of the
# data at a bounded cost in time and memory.
em_max_cells <- 2.5e5

# A short EM run for a normal mixture with unequal variances, started from
# the partition of y by nearest centre.  Returns the means in increasing
# order and the log-likelihood reached (of the standardised data, without
# the constant term), or NULL when the run degenerates: a starting group of
# fewer than two values, a component whose weight falls below one
# observation, or a variance that reaches its floor (a component collapsing
# onto one value or a few tied ones).  Draws no random number.
em_means <- function(y, centres, max_steps = 50L, var_floor = 1e-6,
                     tolerance = 1e-7, max_cells = em_max_cells) {
  k <- length(centres)
  spread <- stats::sd(y)
  if (k < 2L || anyDuplicated(centres) > 0L || !is.finite(spread) || spread <= 0) {
    return(NULL)
  }
  # Standardised, the floor (a standard deviation of 1e-3 sd(y)) and the
  # tolerance do not depend on the data's units.
  x <- (y - mean(y)) / spread
  mu <- (centres - mean(y)) / spread
  if (length(x) * k > max_cells) {
    keep <- floor(max_cells / k)
    x <- sort(x)[round(seq(1, length(x), length.out = keep))]
  }
  resp <- nearest_partition(x, mu)
  if (is.null(resp)) {
    return(NULL)
  }
  em <- em_mixture(x, resp, var_floor, max_steps, tolerance)
  if (em$stop %in% c("empty", "not_finite") || any(em$vars <= var_floor) ||
      !all(is.finite(em$means))) {
    return(NULL)
  }
  list(means = sort(em$means * spread + mean(y)), loglik = em$loglik)
}

# EM for a one-dimensional normal mixture with unequal variances, from the
# responsibilities `resp` (n x k, rows summing to 1: a hard partition, or
# those of given parameters from em_e_step()).  Each step is an M step
# (weights, means and variances, the variances at least `var_floor`)
# followed by an E step; the run stops after `max_steps` steps, once the
# log-likelihood rises by less than `tolerance` per observation, or when it
# degenerates.  Compiled (src/em_mixture.cpp): the start rule runs ten or
# more of these per fit.  Returns the parameters of the last complete step, the
# responsibilities and log-likelihood (without the constant term) at them,
# and why the run stopped: "converged", "max_steps", "empty" (a component's
# summed responsibility fell below `min_size` observations) or "not_finite"
# (the next log-likelihood would not be finite).  A run that degenerates at
# its first step returns NA parameters and the responsibilities it was given.
em_mixture <- function(x, resp, var_floor, max_steps = 50L, tolerance = 1e-7,
                       min_size = 1) {
  vt_em_mixture(x, resp, var_floor, max_steps, tolerance, min_size)
}

# The E step: each observation's responsibilities under the mixture with
# these weights, means and variances, and the log-likelihood without its
# constant term (-n log(2 pi) / 2), which changes neither.
em_e_step <- function(x, weights, means, vars) {
  vt_em_e_step(x, weights, means, vars)
}

# ---- The best of several EM starts --------------------------------------------
#
# One EM run climbs to the local maximum of the basin it starts in.  From
# the k-means partition that can be a poor one: a large group split in two
# while two smaller groups share a component, whose log-likelihood lies far
# below the true grouping's.  The chains start where EM stops and each
# mean's prior is centred there, so a fit cannot leave such a basin.  EM
# is therefore run from several starts (the k-means partition, the
# quantiles, and k-means++-style random centres), and the run with the
# highest log-likelihood is kept.  EM on one-dimensional data is
# cheap, but at large n the starts run on evenly spaced order statistics
# of at most em_start_values values (the same shape as the data at a
# fraction of the cost), and only the best is refined, on more of them
# (em_refine_values()).

# Random k-means++ centres drawn per fit, besides the k-means and quantile
# starts.
em_random_starts <- 8L

# The starts run on at most this many values, for at most this many EM
# steps each: enough to tell the basins apart (a run's log-likelihood
# rises fastest in its first steps), at a tenth of a second or so for all
# of them; only the best run goes on to convergence.
em_start_values <- 2000L
em_start_steps <- 20L

# The best run is refined on at most this many values (evenly spaced order
# statistics): its means become the prior centres and the chains' starts,
# which need them to a small fraction of a group's spread, not to EM's
# full precision on all the data; every chain of the marginal sampler
# refines its own start to the posterior's mode on the data anyway.  Data
# of up to 5,000 values are refined on every value.
em_refine_values <- function(k) {
  max(5000, floor(15000 / k))
}

# A run whose component holds fewer values than this (in expectation) is
# no mode of the mixture the chains can sit in: a component on a handful
# of tied or nearly tied values has a likelihood that grows without bound
# as its sd shrinks.
em_min_members <- 2

# The best EM mode of a k-component mixture for y, from several starts:
# list(means, sds, weights) on the data's scale in increasing order of the
# means, the log-likelihood reached on the values EM saw (standardised,
# without the constant term), and the name of the start that won
# ("kmeans", "quantiles" or "random").  The random starts draw from R's
# generator, which the caller seeds.  The starts' runs share `threads`
# threads (the fit's cores); the mode does not depend on them.  NULL when
# no run leads anywhere (every start degenerates).
best_em_mode <- function(y, k, random_starts = em_random_starts,
                         start_values = em_start_values,
                         refine_values = em_refine_values(k), threads = 1L) {
  spread <- stats::sd(y)
  centre <- mean(y)
  if (k < 2L || !is.finite(spread) || spread <= 0) {
    return(NULL)
  }
  x <- (y - centre) / spread
  seen <- order_statistics(x, refine_values)
  few <- order_statistics(seen, start_values)
  starts <- c(
    list(kmeans = kmeans_centres(few, k),
         quantiles = stats::quantile(few, (seq_len(k) - 0.5) / k, names = FALSE)),
    stats::setNames(lapply(seq_len(random_starts), function(i) {
      kmeans_pp_centres(few, k)
    }), rep("random", random_starts))
  )
  runs <- em_from_centres(few, starts, max_steps = em_start_steps,
                          threads = threads)
  ok <- !vapply(runs, is.null, TRUE)
  if (!any(ok)) {
    return(NULL)
  }
  logliks <- vapply(runs[ok], function(r) r$loglik, 0)
  best <- which(ok)[which.max(logliks)]
  mode <- runs[[best]]
  # The best run taken on to convergence on every value EM sees, from its
  # parameters.
  e <- em_e_step(seen, mode$weights, mode$means, mode$vars)
  refined <- em_mixture(seen, e$resp, var_floor = 1e-6)
  if (!em_degenerate(refined, length(seen))) {
    mode <- refined
  }
  o <- order(mode$means)
  list(means = mode$means[o] * spread + centre,
       sds = sqrt(mode$vars[o]) * spread,
       weights = mode$weights[o],
       loglik = mode$loglik,
       start = names(starts)[best])
}

# At most `size` evenly spaced order statistics of x (all of x, sorted,
# when it has no more).
order_statistics <- function(x, size) {
  x <- sort(x)
  if (length(x) <= size) {
    return(x)
  }
  x[round(seq(1, length(x), length.out = size))]
}

# k-means centres started from the quantiles, or NULL when k-means cannot
# run (repeated quantiles, an emptied cluster).
kmeans_centres <- function(x, k) {
  start <- stats::quantile(x, probs = (seq_len(k) - 0.5) / k, names = FALSE)
  if (anyDuplicated(start) > 0L) {
    return(NULL)
  }
  centres <- tryCatch(
    suppressWarnings(stats::kmeans(x, centers = start, iter.max = 100L)$centers),
    error = function(e) NULL
  )
  if (is.null(centres) || any(!is.finite(centres))) NULL else as.double(centres)
}

# k-means++ seeding: the first centre a value drawn at random, each next
# one a value drawn with probability proportional to its squared distance
# to the nearest centre so far, so that the centres spread over the groups
# of the data whatever their sizes.  NULL when x has fewer than k distinct
# values.
kmeans_pp_centres <- function(x, k) {
  centres <- x[sample.int(length(x), 1L)]
  d2 <- (x - centres)^2
  for (j in seq_len(k - 1L)) {
    if (!(sum(d2) > 0)) {
      return(NULL)
    }
    next_centre <- x[sample.int(length(x), 1L, prob = d2)]
    centres <- c(centres, next_centre)
    d2 <- pmin(d2, (x - next_centre)^2)
  }
  centres
}

# EM (em_mixture()) from the partition of x by nearest centre of each
# element of `starts` (vectors of centres, or NULL), the runs on at most
# `threads` threads: for each start the run, or NULL when it starts or ends
# degenerate.
em_from_centres <- function(x, starts, var_floor = 1e-6, max_steps = 50L,
                            threads = 1L) {
  partitions <- lapply(starts, function(centres) {
    if (is.null(centres) || anyDuplicated(centres) > 0L) NULL
    else nearest_partition(x, centres)
  })
  runs <- vector("list", length(starts))
  ok <- !vapply(partitions, is.null, TRUE)
  runs[ok] <- vt_em_mixtures(x, partitions[ok], var_floor, max_steps, 1e-7, 1,
                             threads)
  lapply(runs, function(em) {
    if (is.null(em) || em_degenerate(em, length(x), var_floor)) NULL else em
  })
}

# The hard partition of x by nearest centre as responsibilities (n x k), or
# NULL when a centre is nearest to fewer than two values: EM cannot start
# a component on fewer.
nearest_partition <- function(x, centres) {
  k <- length(centres)
  nearest <- nearest_centre(x, centres)
  if (any(tabulate(nearest, nbins = k) < 2L)) {
    return(NULL)
  }
  resp <- matrix(0, length(x), k)
  resp[cbind(seq_along(x), nearest)] <- 1
  resp
}

# Whether an EM run ended where no chain should start: emptied, not
# finite, a variance at its floor (a component collapsed onto tied values)
# or a component with fewer than em_min_members values.
em_degenerate <- function(em, n, var_floor = 1e-6) {
  em$stop %in% c("empty", "not_finite") || !all(is.finite(em$means)) ||
    any(em$vars <= var_floor) || any(em$weights * n < em_min_members)
}

# ---- Where the chains start -------------------------------------------------

# `start` of fit_mixture(): "em" (the best EM mode), "mu_init" (the prior
# centres, where the samplers themselves start) or one starting mean per
# component on the data's scale.
check_start <- function(start, k, call = rlang::caller_env()) {
  if (is.character(start)) {
    return(check_choice(start, "start", c("em", "mu_init"), call = call))
  }
  if (!is.numeric(start) || !is.null(dim(start)) || is.object(start)) {
    vantorel_abort(sprintf(paste(
      "`start` must be \"em\", \"mu_init\" or a numeric vector of starting",
      "means, not %s."), describe_value(start)), "type", call)
  }
  if (length(start) != k) {
    vantorel_abort(sprintf("`start` must have one mean per component (%d), not %d.",
                           k, length(start)), "value", call)
  }
  start <- as.double(start)
  bad <- which(!is.finite(start))
  if (length(bad) > 0L) {
    vantorel_abort(sprintf(
      "`start` must contain only finite numbers, not %s at position %d.",
      format(start[bad[1L]]), bad[1L]), "value", call)
  }
  start
}

# Chains are started at most this many component sds (of the chosen mode)
# on either side of it: far enough apart that chains which could settle in
# different modes do, so that R-hat sees them, and near enough that each
# component still starts on its own group.
start_jitter <- 0.5

# The draws of a fit's start rule: random EM starts and the chains'
# offsets.  They come from R's generator seeded with the fit's seed, but of
# another kind than the chains' seeds (chain_seeds()), so the two streams
# are unrelated; R's own random state is left as it was.  The offsets are
# drawn first and for 64 chains, so that the first chains of a fit start
# where they would in a fit with fewer chains.
start_draws <- function(seed, k, mode_wanted, y, threads = 1L) {
  with_random_seed(seed, "L'Ecuyer-CMRG", {
    offsets <- matrix(stats::runif(64L * k, -start_jitter, start_jitter), 64L, k)
    mode <- if (mode_wanted) chosen_mode(y, k, threads)
    list(offsets = offsets, mode = mode)
  })
}

# The mode from which the chains start and the default prior centres: the
# best EM mode (best_em_mode(), which draws from R's generator), or when
# every EM run degenerates the package's single start (default_means())
# with no spread known.  One component: the data's mean and sd.
chosen_mode <- function(y, k, threads = 1L) {
  if (k == 1L) {
    return(list(means = mean(y), sds = stats::sd(y)))
  }
  mode <- best_em_mode(y, k, threads = threads)
  if (is.null(mode)) {
    return(list(means = default_means(y, k), sds = rep(0, k)))
  }
  mode
}

# Starting means of each chain (chains x k, data's scale).  "mu_init": the
# prior centres.  A numeric start: that start for every chain.  "em": the
# mode's means, matched to the components by rank (the smallest mean to
# the component with the smallest prior centre, and so on), each moved by
# its chain's offset (at most start_jitter of its sd).
chain_starts <- function(start, mu_init, mode, offsets, chains) {
  k <- length(mu_init)
  if (identical(start, "mu_init")) {
    return(matrix(mu_init, chains, k, byrow = TRUE))
  }
  if (is.numeric(start)) {
    return(matrix(start, chains, k, byrow = TRUE))
  }
  ranks <- order(mu_init)
  means <- sds <- numeric(k)
  means[ranks] <- mode$means
  sds[ranks] <- mode$sds
  matrix(means, chains, k, byrow = TRUE) +
    offsets[seq_len(chains), , drop = FALSE] *
      matrix(sds, chains, k, byrow = TRUE)
}
