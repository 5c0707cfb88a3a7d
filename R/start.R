# The default initial means: k-means centres refined by EM.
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
  nearest <- max.col(-abs(outer(x, mu, "-")), ties.method = "first")
  if (any(tabulate(nearest, nbins = k) < 2L)) {
    return(NULL)
  }
  resp <- matrix(0, n, k)
  resp[cbind(seq_len(n), nearest)] <- 1
  loglik <- -Inf
  for (step in seq_len(max_steps)) {
    # M step: weights, means and variances from the responsibilities.
    size <- colSums(resp)
    if (!all(size >= 1)) {
      return(NULL)
    }
    mu <- as.vector(crossprod(resp, x)) / size
    v <- vapply(seq_len(k), function(j) sum(resp[, j] * (x - mu[j])^2), 0) / size
    v <- pmax(v, var_floor)
    # E step on the log scale, shifted by each row's largest term.
    for (j in seq_len(k)) {
      resp[, j] <- log(size[j] / n) - 0.5 * log(v[j]) - 0.5 * (x - mu[j])^2 / v[j]
    }
    top <- resp[, 1L]
    for (j in seq_len(k)[-1L]) {
      top <- pmax(top, resp[, j])
    }
    resp <- exp(resp - top)
    total <- rowSums(resp)
    resp <- resp / total
    previous <- loglik
    loglik <- sum(top + log(total))
    if (!is.finite(loglik)) {
      return(NULL)
    }
    if (loglik - previous < tolerance * n) break
  }
  if (any(v <= var_floor) || !all(is.finite(mu))) {
    return(NULL)
  }
  list(means = sort(mu * spread + mean(y)), loglik = loglik)
}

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
