# WAIC from the per-observation sums each chain keeps over its recorded
# draws: the log of the mean mixture density at each observation and the
# mean and variance of its log.  The chains' sums are pooled as if all
# draws came from one chain; the mixture density does not depend on how
# the components are labelled, so no alignment is needed.

# `pointwise`: a list with one element per chain, each as returned in
# vt_chain_records()$pointwise (draws, log_mean_density, mean_log_density,
# var_log_density).  Returns per observation the pooled log mean density
# (lppd_i) and variance of the log density (p_waic_i), or NULL when no
# chain recorded a draw.
pool_pointwise <- function(pointwise) {
  pointwise <- Filter(function(p) p$draws > 0L, pointwise)
  if (length(pointwise) == 0L) {
    return(NULL)
  }
  draws <- vapply(pointwise, function(p) as.double(p$draws), numeric(1))
  total <- sum(draws)
  # log of sum_c draws_c * mean density_c, by log-sum-exp per observation.
  lmd <- vapply(pointwise, function(p) p$log_mean_density,
                numeric(length(pointwise[[1]]$log_mean_density)))
  lmd <- matrix(lmd, ncol = length(pointwise))
  weighted <- sweep(lmd, 2L, log(draws), `+`)
  top <- apply(weighted, 1L, max)
  top_finite <- ifelse(is.finite(top), top, 0)
  lppd <- top_finite + log(rowSums(exp(weighted - top_finite))) - log(total)
  # Pooled variance from each chain's mean and variance (sums of squared
  # deviations add, plus each chain's offset from the pooled mean).
  means <- matrix(vapply(pointwise, function(p) p$mean_log_density,
                         numeric(nrow(lmd))), ncol = length(pointwise))
  vars <- matrix(vapply(pointwise, function(p) {
    v <- p$var_log_density
    if (p$draws < 2L) v[] <- 0
    v
  }, numeric(nrow(lmd))), ncol = length(pointwise))
  pooled_mean <- drop(means %*% draws) / total
  sq_dev <- sweep(vars, 2L, draws - 1, `*`) +
    sweep((means - pooled_mean)^2, 2L, draws, `*`)
  p_waic <- if (total > 1) rowSums(sq_dev) / (total - 1) else rep(NA_real_, nrow(lmd))
  list(lppd = lppd, p_waic = p_waic, draws = total)
}

# WAIC on the deviance scale with its standard error, from pooled sums.
waic_from_pointwise <- function(pooled) {
  if (is.null(pooled)) {
    return(c(waic = NA_real_, se = NA_real_, elpd = NA_real_,
             p_waic = NA_real_))
  }
  elpd_i <- pooled$lppd - pooled$p_waic
  n <- length(elpd_i)
  c(
    waic = -2 * sum(elpd_i),
    se = if (n > 1L) 2 * sqrt(n * stats::var(elpd_i)) else NA_real_,
    elpd = sum(elpd_i),
    p_waic = sum(pooled$p_waic)
  )
}
