# Row-wise helpers of the mixture computations: the largest element of each
# row, the log terms of a normal mixture at each value, the log-sum-exp of
# each row with the normalised probabilities it gives, and the log of the
# mixture density.

# The largest element of each row (NA for a row with NA), without a loop
# over the rows in R.
row_max <- function(m) {
  m[cbind(seq_len(nrow(m)), max.col(m, ties.method = "first"))]
}

# Each row of `terms` (the log terms of a sum over components) normalised on
# the log scale: `log_total`, the log of the row's sum of exp(terms), and,
# with `probs = TRUE`, `probs`, exp(terms) divided by that sum.  The row is
# shifted by its largest term before exp(), so that a value far from every
# component keeps a finite log total and probabilities rather than
# log(0) and 0 / 0.  A row of terms that are all -Inf has log total -Inf and
# NaN probabilities; a row with NA gives NA.
log_normalise_rows <- function(terms, probs = TRUE) {
  top <- row_max(terms)
  scaled <- exp(terms - top)
  total <- rowSums(scaled)
  log_total <- top + log(total)
  log_total[!is.na(top) & top == -Inf] <- -Inf
  list(log_total = log_total, probs = if (probs) scaled / total)
}

# The n x k matrix of log(w_j) + log N(x_i; mu_j, sd_j): the log terms of
# the mixture density at each value of x.
mixture_log_terms <- function(x, weights, means, sds) {
  k <- length(means)
  terms <- vapply(seq_len(k), function(j) {
    log(weights[j]) + stats::dnorm(x, means[j], sds[j], log = TRUE)
  }, numeric(length(x)))
  matrix(terms, ncol = k)
}

# log of the mixture density at each x (log-sum-exp over the components, so
# that values far from every component keep a finite log density).
log_mixture_density <- function(x, weights, means, sds) {
  log_normalise_rows(mixture_log_terms(x, weights, means, sds), probs = FALSE)$log_total
}
