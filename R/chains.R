# Several chains of one sampler: their seeds, running them in chunks (with
# progress and a clean stop on interrupt), and pooling them, aligned
# (R/align.R), into the fit the methods read.

# The seed of each chain's generator and the seed of the shuffle of its
# initial labels, drawn from R's Mersenne-Twister generator seeded with
# `seed`; R's own random state is left as it was.  Chain i takes the i-th
# pair of draws, so the first chains of a fit do not depend on how many
# chains it has.
chain_seeds <- function(seed, chains) {
  global <- globalenv()
  had_seed <- exists(".Random.seed", envir = global, inherits = FALSE)
  old_seed <- if (had_seed) get(".Random.seed", envir = global, inherits = FALSE)
  old_kind <- RNGkind()
  on.exit({
    suppressWarnings(RNGkind(old_kind[1L], old_kind[2L], old_kind[3L]))
    if (had_seed) {
      assign(".Random.seed", old_seed, envir = global)
    } else if (exists(".Random.seed", envir = global, inherits = FALSE)) {
      rm(".Random.seed", envir = global)
    }
  })
  suppressWarnings(set.seed(seed, kind = "Mersenne-Twister",
                            normal.kind = "Inversion", sample.kind = "Rejection"))
  draws <- matrix(sample.int(.Machine$integer.max, 2L * chains), nrow = 2L)
  list(seed = draws[1L, ], shuffle = draws[2L, ])
}

# New chains on the data of the fit (standardised when the fit standardises).
# Every chain records its kept draws (every `thin`-th), the per-observation
# sums from which WAIC is computed, and takes its averages and records in the
# order of its component means.
new_chains <- function(y_fit, mu_fit, method, n_iter, burnin, proposal_fit,
                       alpha, seeds, thin) {
  alpha <- if (is.na(alpha)) 1 else alpha
  lapply(seq_along(seeds$seed), function(i) {
    vt_chain_new(y_fit, mu_fit, method, n_iter, burnin, proposal_fit, alpha,
                 seeds$seed[i], seeds$shuffle[i], thin, TRUE, TRUE)
  })
}

# Iterations per chunk: about half a second of sampling per chunk on
# `cores` threads, from a cost of about 10 ns per observation, component and
# iteration.  The chunks only decide when progress is shown and where an
# interrupt can stop the fit; the chains are the same for any chunk size.
chunk_iterations <- function(n, k, chains, cores) {
  override <- getOption("vantorel.chunk")
  if (!is.null(override)) {
    return(as.integer(override))
  }
  rounds <- ceiling(chains / cores)
  as.integer(max(1, floor(0.5 / (1e-8 * n * k * rounds))))
}

# Advances every chain from `done` to `n_iter` iterations, `chunk` at a
# time, on `cores` threads.  Progress is signalled through progressr after
# each chunk (shown only when the user has set a handler).  An interrupt
# (Ctrl-C, or the internal option `vantorel.interrupt_after` = number of
# chunks, used by the tests) stops the loop between chunks; the chains keep
# the iterations they have run.  Returns TRUE if interrupted.
run_chunks <- function(chains, done, n_iter, chunk, cores) {
  steps <- ceiling((n_iter - done) / chunk)
  progress <- progressr::progressor(steps = steps)
  stop_after <- getOption("vantorel.interrupt_after")
  interrupted <- FALSE
  chunks <- 0L
  tryCatch(
    while (done < n_iter) {
      ran <- vt_chain_advance(chains, min(chunk, n_iter - done), cores)
      done <- done + ran[1L]
      chunks <- chunks + 1L
      progress(sprintf("%d of %d iterations per chain", done, n_iter))
      if (!is.null(stop_after) && chunks == stop_after) {
        signalCondition(structure(class = c("interrupt", "condition"),
                                  list(message = "", call = NULL)))
      }
    },
    interrupt = function(cnd) interrupted <<- TRUE
  )
  interrupted
}

# ---- Pooling -----------------------------------------------------------------

# The chains of a fit pooled, in the compiled code, over the chain objects:
# the alignment and the pooled averaged probabilities (n x k, the only
# n x k matrix held here), each chain's aligned values and draws and hard
# assignments (src/pool_lists.h), and the hard assignment and group
# statistics of the pooled probabilities, on the data's scale.
pool_chains <- function(handles, y, settings, k) {
  aligned <- align_chains(handles, k)
  list(
    perms = aligned$perms,
    probs = aligned$probs,
    groups = vt_group_summary(y, aligned$probs, settings$center, settings$unit),
    chains = vt_chains_pool(handles, aligned$perms)
  )
}

# The average over the chains (columns) of per-chain values, added in chain
# order.
chain_average <- function(values) {
  Reduce(`+`, lapply(seq_len(ncol(values)), function(c) values[, c])) /
    ncol(values)
}

# The recorded draws of all chains (their aligned traces) as an iterations x
# chains x variables array on the data's scale: weights, means and standard
# deviations, the observed-data log-likelihood and the number of non-empty
# components.
pool_draws <- function(traces, k, center, scale, n) {
  chains <- length(traces)
  draws <- length(traces[[1L]]$log_lik)
  names <- c(sprintf("weight[%d]", seq_len(k)), sprintf("mean[%d]", seq_len(k)),
             sprintf("sd[%d]", seq_len(k)), "log_lik", "non_empty")
  out <- array(NA_real_, c(draws, chains, length(names)),
               dimnames = list(iteration = NULL, chain = NULL, variable = names))
  for (c in seq_len(chains)) {
    tr <- traces[[c]]
    if (draws > 0L) {
      out[, c, seq_len(k)] <- tr$weights
      out[, c, k + seq_len(k)] <- tr$means * scale + center
      out[, c, 2L * k + seq_len(k)] <- tr$sds * scale
      # A density on the data's scale is the standardised one over `scale`.
      out[, c, 3L * k + 1L] <- tr$log_lik - n * log(scale)
      out[, c, 3L * k + 2L] <- tr$non_empty
    }
  }
  out
}

# The pooled per-observation sums (src/pooling.h) on the data's scale: the
# number of draws, the log of the mean density at each observation, and the
# mean and variance of its log density.  WAIC is computed from them.
scaled_pointwise <- function(pooled, scale) {
  if (pooled$draws == 0) {
    return(list(draws = 0L, log_mean_density = NULL, mean_log_density = NULL,
                var_log_density = NULL))
  }
  list(draws = as.integer(pooled$draws),
       log_mean_density = pooled$log_mean_density - log(scale),
       mean_log_density = pooled$mean_log_density - log(scale),
       var_log_density = pooled$var_log_density)
}

# ---- From chains to a fit ----------------------------------------------------

# Runs the chains of a fit from `done` iterations to the planned number,
# pools them into a fit object and checks it.  An interrupted run gives a
# fit marked `interrupted` that keeps the chains' exported states, from
# which continue_fit() goes on.
run_fit <- function(call, method, y, mu_init, settings, handles, seeds, done,
                    cores) {
  n <- length(y)
  k <- length(mu_init)
  chunk <- chunk_iterations(n, k, length(handles), cores)
  started <- proc.time()[["elapsed"]]
  interrupted <- run_chunks(handles, done, settings$n_iter, chunk, cores)
  elapsed <- proc.time()[["elapsed"]] - started

  pooled <- pool_chains(handles, y, settings, k)
  fit <- new_fit(call, method, y, mu_init, settings, pooled)
  each <- pooled$chains
  fit$chains <- list(
    seed = seeds$seed, shuffle_seed = seeds$shuffle,
    done = each$done, reorderings = each$reorderings,
    permutation = pooled$perms,
    state = if (interrupted) lapply(handles, vt_chain_export)
  )
  fit$interrupted <- interrupted
  fit$draws <- pool_draws(each$traces, k, settings$center, settings$unit, n)
  fit$pointwise <- scaled_pointwise(each$pointwise, settings$unit)
  fit$diagnostics <- fit_diagnostics(
    fit, list(group = each$group, confidence = each$confidence),
    fit$chains$reorderings)
  fit$timing <- list(elapsed = elapsed, cores = cores, chunk = chunk)
  if (interrupted) {
    rlang::inform(sprintf(paste(
      "Interrupted after %d of %d iterations per chain; the fit holds the",
      "iterations done. `continue_fit(fit)` runs the rest."),
      fit$chains$done[1L], settings$n_iter), class = "vantorel_message_interrupted")
  } else {
    warn_untrusted(fit)
  }
  fit
}

#' Continue an interrupted fit
#'
#' A fit interrupted with Ctrl-C (or stopped by any other interrupt) between
#' two chunks of iterations keeps the iterations its chains ran. This runs
#' the rest, to the planned `n_iter` iterations per chain, and returns the
#' fit that an uninterrupted run would have returned. The interrupted fit
#' holds its chains' states, so it can also be saved with [saveRDS()] and
#' continued in another session.
#'
#' @param fit An interrupted `"vantorel_fit"` object (`fit$interrupted` is
#'   `TRUE`).
#' @param cores Number of threads on which to run the chains. Default:
#'   [parallelly::availableCores()], at most the number of chains.
#' @return The continued `"vantorel_fit"` object; it can be interrupted
#'   and continued again.
#' @seealso [fit_mixture()]
#' @export
#' @examples
#' set.seed(10)
#' # Pressing Ctrl-C during a long fit returns the iterations done so far.
#' fit <- fit_mixture(faithful$eruptions, k = 2, n_iter = 400, chains = 2,
#'                    cores = 1)
#' fit$chains$done
#' if (fit$interrupted) fit <- continue_fit(fit)
continue_fit <- function(fit, cores = NULL) {
  if (!inherits(fit, "vantorel_fit")) {
    vantorel_abort(sprintf("`fit` must be a fit from `fit_mixture()`, not %s.",
                           describe_value(fit)), "type", rlang::current_env())
  }
  if (!isTRUE(fit$interrupted) || is.null(fit$chains$state)) {
    vantorel_abort(paste(
      "`fit` is not an interrupted fit: its chains ran all their iterations.",
      "Fit again with a larger `n_iter` for longer chains."),
      "unsupported", rlang::current_env())
  }
  settings <- fit$settings
  cores <- check_cores(cores, settings$chains)
  y_fit <- (fit$y - settings$center) / settings$unit
  handles <- lapply(fit$chains$state, function(s) vt_chain_restore(y_fit, s))
  seeds <- list(seed = fit$chains$seed, shuffle = fit$chains$shuffle_seed)
  run_fit(fit$call, fit$method, fit$y, fit$mu_init, settings, handles, seeds,
          fit$chains$done[1L], cores)
}

# Threads for the chains: a whole number >= 1, by default the cores
# available to this process, at most one per chain.
check_cores <- function(cores, chains) {
  if (is.null(cores)) {
    return(as.integer(max(1L, min(parallelly::availableCores(), chains))))
  }
  check_whole(cores, "cores", 1, 1024, "a whole number from 1 to 1024")
}
