# The start rule: the default initial means (k-means centres refined by EM)
# and the one EM for a normal mixture with unequal variances, which refines
# them and with which the Metropolis-Hastings penalty diagnostic refits a
# mixture (diagnostics.R).
#
# Each mean's prior is centred on its initial value, with the standard
# deviation of the unit of the priors; when that unit is the spread within
# the groups, a mean cannot travel far from where it starts.  k-means centres
# minimise the squared distances to the centres, so they split the data
# where a mixture with unequal variances would not: a wide group's shoulder
# and a few distant values end up sharing a centre between them.  A short
# EM run for that mixture, started from the k-means partition, moves the
# centres towards a local maximum of the mixture likelihood, so that each
# component starts where the fit would put it.

# Initial means: k-means centres started from the quantiles of y at evenly
# spaced probabilities, refined by a short EM run for a mixture with unequal
# variances, in increasing order.  Each mean's prior is centred
# on its initial value, so starting a component on a small outlying group
# (which plain quantiles miss) matters.  Neither step draws a random number;
# if k-means cannot run (repeated quantiles, an emptied cluster) the
# quantiles are used as they are, and if EM degenerates the k-means centres.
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
  n <- length(x)
  nearest <- nearest_centre(x, mu)
  if (any(tabulate(nearest, nbins = k) < 2L)) {
    return(NULL)
  }
  resp <- matrix(0, n, k)
  resp[cbind(seq_len(n), nearest)] <- 1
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
# degenerates.  Returns the parameters of the last complete step, the
# responsibilities and log-likelihood (without the constant term) at them,
# and why the run stopped: "converged", "max_steps", "empty" (a component's
# summed responsibility fell below `min_size` observations) or "not_finite"
# (the next log-likelihood would not be finite).  A run that degenerates at
# its first step returns NA parameters and the responsibilities it was given.
em_mixture <- function(x, resp, var_floor, max_steps = 50L, tolerance = 1e-7,
                       min_size = 1) {
  n <- length(x)
  k <- ncol(resp)
  weights <- mu <- v <- rep(NA_real_, k)
  loglik <- -Inf
  stop <- "max_steps"
  for (step in seq_len(max_steps)) {
    size <- colSums(resp)
    if (!all(size >= min_size)) {
      stop <- "empty"
      break
    }
    next_mu <- as.vector(crossprod(resp, x)) / size
    next_v <- vapply(seq_len(k), function(j) sum(resp[, j] * (x - next_mu[j])^2), 0) / size
    next_v <- pmax(next_v, var_floor)
    e <- em_e_step(x, size / n, next_mu, next_v)
    if (!is.finite(e$loglik)) {
      stop <- "not_finite"
      break
    }
    weights <- size / n
    mu <- next_mu
    v <- next_v
    resp <- e$resp
    previous <- loglik
    loglik <- e$loglik
    if (loglik - previous < tolerance * n) {
      stop <- "converged"
      break
    }
  }
  list(weights = weights, means = mu, vars = v, resp = resp, loglik = loglik,
       stop = stop)
}

# The E step: each observation's responsibilities under the mixture with
# these weights, means and variances, and the log-likelihood without its
# constant term (-n log(2 pi) / 2), which changes neither.
em_e_step <- function(x, weights, means, vars) {
  k <- length(means)
  terms <- vapply(seq_len(k), function(j) {
    log(weights[j]) - 0.5 * log(vars[j]) - 0.5 * (x - means[j])^2 / vars[j]
  }, numeric(length(x)))
  rows <- log_normalise_rows(matrix(terms, ncol = k))
  list(resp = rows$probs, loglik = sum(rows$log_total))
}
