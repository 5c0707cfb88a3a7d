# WAIC from the per-observation sums each chain keeps over its recorded
# draws, pooled over the chains (pool_pointwise()): the log of the mean
# mixture density at each observation (lppd_i) and the variance of its log
# (p_waic_i).  The mixture density does not depend on how the components
# are labelled, so no alignment is needed.

# WAIC on the deviance scale with its standard error, from pooled sums.
waic_from_pointwise <- function(pooled) {
  if (is.null(pooled) || pooled$draws == 0L) {
    return(c(waic = NA_real_, se = NA_real_, elpd = NA_real_,
             p_waic = NA_real_))
  }
  elpd_i <- pointwise_elpd(pooled)
  n <- length(elpd_i)
  c(
    waic = -2 * sum(elpd_i),
    se = if (n > 1L) 2 * sqrt(n * stats::var(elpd_i)) else NA_real_,
    elpd = sum(elpd_i),
    p_waic = sum(pooled$var_log_density)
  )
}

# Per-observation expected log predictive density of WAIC.
pointwise_elpd <- function(pooled) {
  pooled$log_mean_density - pooled$var_log_density
}
