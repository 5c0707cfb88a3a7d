# Several chains of one sampler: their seeds, running them in chunks (with
# progress and a clean stop on interrupt), and pooling them, aligned
# (R/align.R), into the fit the methods read.

# The seed of each chain's generator and the seed of the shuffle of its
# initial labels, drawn from R's Mersenne-Twister generator seeded with
# `seed`; R's own random state is left as it was.  Chain i takes the i-th
# pair of draws, so the first chains of a fit do not depend on how many
# chains it has.
chain_seeds <- function(seed, chains) {
  with_random_seed(seed, "Mersenne-Twister", {
    draws <- matrix(sample.int(.Machine$integer.max, 2L * chains), nrow = 2L)
    list(seed = draws[1L, ], shuffle = draws[2L, ])
  })
}

# Evaluates `code` with R's generator of kind `kind` seeded with `seed`
# (normal draws by inversion, sampling by rejection), and puts R's own
# random state back as it was.
with_random_seed <- function(seed, kind, code) {
  saved <- random_state()
  on.exit(restore_random_state(saved))
  suppressWarnings(set.seed(seed, kind = kind, normal.kind = "Inversion",
                            sample.kind = "Rejection"))
  code
}

# R's random state: the generator's kinds and `.Random.seed`, if any.
random_state <- function() {
  global <- globalenv()
  had_seed <- exists(".Random.seed", envir = global, inherits = FALSE)
  list(kind = RNGkind(), had_seed = had_seed,
       seed = if (had_seed) get(".Random.seed", envir = global, inherits = FALSE))
}

restore_random_state <- function(state) {
  global <- globalenv()
  kind <- state$kind
  suppressWarnings(RNGkind(kind[1L], kind[2L], kind[3L]))
  if (state$had_seed) {
    assign(".Random.seed", state$seed, envir = global)
  } else if (exists(".Random.seed", envir = global, inherits = FALSE)) {
    rm(".Random.seed", envir = global)
  }
}

# New chains on the data of the fit (standardised when the fit standardises).
# Every chain records its kept draws (every `thin`-th), the per-observation
# sums from which WAIC is computed, and takes its averages and records in the
# order of its component means.
new_chains <- function(y_fit, mu_fit, method, n_iter, burnin, proposal_fit,
                       alpha, seeds, thin, start_fit = NULL) {
  alpha <- if (is.na(alpha)) 1 else alpha
  lapply(seq_along(seeds$seed), function(i) {
    # A chain started at its prior centres is made as the samplers make it.
    mu_start <- if (!is.null(start_fit) && !identical(start_fit[i, ], mu_fit)) {
      start_fit[i, ]
    }
    vt_chain_new(y_fit, mu_fit, method, n_iter, burnin, proposal_fit, alpha,
                 seeds$seed[i], seeds$shuffle[i], thin, TRUE, TRUE, mu_start)
  })
}

# New chains of the marginal sampler: the initial means are the centres of
# the means' prior (as for the other samplers) and, unless `starts` gives
# each chain its own, also where every chain's mode search starts, with
# equal weights and sds of one unit.  Warm-up is the fit's burn-in.  A
# chain draws from its own seed only; the shuffle seeds are not used.
new_marginal_chains <- function(y_fit, mu_fit, n_iter, burnin, prior, seeds,
                                thin, starts = NULL) {
  k <- length(mu_fit)
  lapply(seq_along(seeds$seed), function(i) {
    start <- if (is.null(starts)) mu_fit else starts[[i]]
    vt_marginal_chain_new(y_fit, mu_fit, rep(1 / k, k), start, rep(1, k),
                          n_iter, burnin, seeds$seed[i], thin, TRUE, TRUE,
                          prior$mean_sd, prior$precision_shape,
                          prior$precision_rate, prior$sd_floor, prior$alpha)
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

# Advances every chain to its planned iterations, `chunk` at a time, on
# `cores` threads.  Progress is read from the chains themselves, never
# from a record kept beside them, and signalled through progressr after
# each chunk (shown by the user's handler, or by default in an interactive
# session: with_default_progress()).  An interrupt
# (Ctrl-C or SIGINT, which vt_chain_advance() passes on within a fraction
# of a second, or the internal option `vantorel.interrupt_after` = number
# of chunks, used by the tests) stops the loop; the chains keep the
# iterations they have run.  Returns TRUE if interrupted with iterations
# left.
#
# The loop cannot spin: it runs at most the chunks the iterations left
# need, and a chunk that does not advance every unfinished chain by what
# it should stops the fit with an error.
run_chunks <- function(chains, chunk, cores) {
  at <- vt_chain_progress(chains)
  n_iter <- at$n_iter
  steps <- max(0, ceiling((n_iter - at$done) / chunk))
  progress <- progressr::progressor(steps = steps)
  stop_after <- getOption("vantorel.interrupt_after")
  interrupted <- FALSE
  tryCatch(
    for (step in seq_len(steps)) {
      before <- vt_chain_progress(chains)$done
      vt_chain_advance(chains, chunk, cores)
      after <- vt_chain_progress(chains)$done
      stalled <- which(after - before != pmin(chunk, n_iter - before))
      if (length(stalled) > 0L) {
        vantorel_abort(sprintf(paste(
          "Chain %d ran %d iterations in a chunk of %d with %d left; the fit",
          "cannot go on."), stalled[1L], after[stalled[1L]] - before[stalled[1L]],
          chunk, n_iter[stalled[1L]] - before[stalled[1L]]),
          "internal", rlang::caller_env())
      }
      progress(sprintf("%d of %d iterations per chain", after[1L], n_iter[1L]))
      if (!is.null(stop_after) && step == stop_after) {
        signalCondition(structure(class = c("interrupt", "condition"),
                                  list(message = "", call = NULL)))
      }
    },
    interrupt = function(cnd) interrupted <<- TRUE
  )
  at <- vt_chain_progress(chains)
  if (!interrupted && any(at$done < at$n_iter)) {
    vantorel_abort("The chains stopped short of their planned iterations.",
                   "internal", rlang::caller_env())
  }
  interrupted && any(at$done < at$n_iter)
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

# Runs the chains of a fit from where they are to their planned
# iterations, pools them into a fit object and checks it.  With a `target`
# record (target.R) whose decision is open, the chains run on in stretches,
# each extended in place, until the pooled draws reach the target or a
# bound stops them; the fit is the pool of the last check.  The fit keeps
# the chains' exported states, from which continue_fit() goes on: the rest
# of an interrupted run, or more iterations of a finished one.
run_fit <- function(call, method, y, mu_init, settings, handles, seeds,
                    cores, starts, target = NULL) {
  n <- length(y)
  k <- length(mu_init)
  chunk <- chunk_iterations(n, k, length(handles), cores)
  started <- proc.time()[["elapsed"]]
  done_at_start <- vt_chain_progress(handles)$done[1L]
  repeat {
    interrupted <- with_default_progress(run_chunks(handles, chunk, cores))
    pooled <- pool_chains(handles, y, settings, k)
    each <- pooled$chains
    draws <- pool_draws(each$traces, k, settings$center, settings$unit, n)
    convergence <- NULL
    if (interrupted || !target_open(target)) break
    seconds <- proc.time()[["elapsed"]] - started
    done <- vt_chain_progress(handles)$done[1L]
    convergence <- convergence_table(draws)
    target <- check_target(target, convergence, method, settings$chains, done,
                           seconds, done - done_at_start)
    if (is.na(target$next_n_iter)) break
    for (h in handles) vt_chain_extend(h, target$next_n_iter)
    settings$n_iter <- target$next_n_iter
  }
  if (is.null(convergence)) {
    convergence <- convergence_table(draws)
  }
  if (!is.null(target)) target$next_n_iter <- NULL
  elapsed <- proc.time()[["elapsed"]] - started

  fit <- new_fit(call, method, y, mu_init, settings, pooled)
  notes <- if (method == "marginal") marginal_notes(handles, pooled$perms)
  fit$chains <- list(
    seed = seeds$seed, shuffle_seed = seeds$shuffle,
    start = starts, done = each$done, reorderings = each$reorderings,
    permutation = pooled$perms,
    # The chains are not used again: each is freed once its state is taken.
    state = lapply(handles, vt_chain_export_free)
  )
  fit$interrupted <- interrupted
  fit$draws <- draws
  fit$pointwise <- scaled_pointwise(each$pointwise, settings$unit)
  fit$diagnostics <- fit_diagnostics(
    fit, list(group = each$group, confidence = each$confidence),
    fit$chains$reorderings, convergence)
  fit$target <- target
  fit$timing <- list(elapsed = elapsed, cores = cores, chunk = chunk)
  if (method == "marginal") {
    fit$chains$notes <- notes
  }
  if (interrupted) {
    rlang::inform(sprintf(paste(
      "Interrupted after %d of %d iterations per chain; the fit holds the",
      "iterations done. `continue_fit(fit)` runs the rest."),
      fit$chains$done[1L], settings$n_iter), class = "vantorel_message_interrupted")
  } else {
    warn_untrusted(fit)
  }
  if (method == "marginal") warn_marginal_notes(fit$chains$notes)
  fit
}

# What the marginal chains noted of their posterior (its mode search, a
# chain that did not move), one row per note: the chain, the pooled
# component it concerns (NA for the whole fit) and the note.  A chain's
# reference component r stands for pooled component j where
# perms[chain, j] == r.
marginal_notes <- function(handles, perms) {
  rows <- lapply(seq_along(handles), function(c) {
    notes <- vt_chain_notes(handles[[c]])
    pooled <- vapply(notes$component, function(r) {
      if (is.na(r)) NA_integer_ else match(r, perms[c, ])
    }, integer(1))
    data.frame(chain = rep(c, length(pooled)), component = pooled,
               note = notes$what, stringsAsFactors = FALSE)
  })
  do.call(rbind, rows)
}

# One warning per distinct note, naming the component and the chains.
warn_marginal_notes <- function(notes) {
  if (is.null(notes) || nrow(notes) == 0L) return(invisible())
  key <- paste(notes$component, notes$note)
  for (first in which(!duplicated(key))) {
    chains <- notes$chain[key == key[first]]
    whole <- is.na(notes$component[first])
    fit_warning(sprintf("%s, in chain%s %s: %s. %s",
      if (whole) "The posterior" else sprintf("Component %d", notes$component[first]),
      if (length(chains) == 1L) "" else "s", paste(chains, collapse = ", "),
      notes$note[first],
      if (whole) "Do not trust the fit; try fewer components (`k`) or other initial means." else
        paste("Its estimates rest on the prior or on a few values; consider",
              "fewer components (`k`) or other initial means.")), "marginal_note")
  }
  invisible()
}

#' Continue a fit: the rest of an interrupted one, or more iterations
#'
#' A fit interrupted with Ctrl-C (or stopped by any other interrupt, such as
#' SIGINT to a batch job) keeps the iterations its chains ran;
#' `continue_fit(fit)` runs the rest, to the planned `n_iter` iterations per
#' chain, and returns the fit that an uninterrupted run would have
#' returned. `continue_fit(fit, n_iter = )` runs the chains of any fit on to
#' `n_iter` iterations each, so that a fit whose diagnostics ask for longer
#' chains gets them without starting again.
#'
#' An interrupted fit by target (`n_iter` left out in [fit_mixture()]) goes
#' on to its target: `continue_fit(fit)` runs the rest of its stretch and
#' the stretches after it, as the uninterrupted fit would have (the bound
#' `max_time` counting the seconds of this call). With `n_iter` given, a fit
#' by target becomes a fit of that length, without `target`.
#'
#' Every fit keeps its chains' exported states (`fit$chains$state`), so it
#' can also be saved with [saveRDS()] and continued in another session.
#' The states are the chains' own account of where they are: each is
#' checked field by field (a state that has been altered, or one written by
#' another version of Vantorel, is refused, naming the field), and the
#' fit's records (`fit$chains$done`, `fit$settings`, `fit$mu_init`, ...)
#' must agree with them, or the fit is refused naming the record. Fits
#' returned by [select_k()] and [fit_mixtures()] are kept without states
#' and cannot be continued.
#'
#' @section Longer chains:
#' Chains run on to `n_iter` iterations are, number for number, the chains
#' that [fit_mixture()] runs with that `n_iter` from the start, with the
#' same `seed`, `burnin` and `thin`: nothing an iteration does depends on
#' the planned length. The fit is therefore identical (apart from `timing`
#' and `call`) to `fit_mixture(..., n_iter = n_iter, burnin = b, thin = t,
#' seed = s)` with the first fit's `b`, `t` and `s`
#' (`fit$settings$burnin`, `$thin`, `$seed`). What is not redone: the
#' burn-in and the thinning interval stay those of the first fit, whereas
#' a new fit with the larger `n_iter` and their defaults would take a
#' quarter of it as burn-in and might thin more.
#'
#' @param fit A `"vantorel_fit"` object.
#' @param n_iter Iterations per chain to run to: `NULL` (default) runs an
#'   interrupted fit to its planned `fit$settings$n_iter`; a whole number
#'   runs every chain on to that many iterations, at least the planned
#'   number (more than it for a finished fit).
#' @param cores Number of threads on which to run the chains. Default:
#'   [parallelly::availableCores()], at most the number of chains.
#' @return The continued `"vantorel_fit"` object, with `settings$n_iter`
#'   the iterations per chain; it can be interrupted and continued again.
#' @seealso [fit_mixture()]
#' @export
#' @examples
#' set.seed(10)
#' # Pressing Ctrl-C during a long fit returns the iterations done so far.
#' fit <- fit_mixture(faithful$eruptions, k = 2, n_iter = 400, chains = 2,
#'                    cores = 1)
#' fit$chains$done
#' if (fit$interrupted) fit <- continue_fit(fit)
#' # Longer chains, without starting again:
#' longer <- continue_fit(fit, n_iter = 800, cores = 1)
#' longer$chains$done
continue_fit <- function(fit, n_iter = NULL, cores = NULL) {
  call <- rlang::current_env()
  if (!inherits(fit, "vantorel_fit") || !is.list(fit)) {
    vantorel_abort(sprintf("`fit` must be a fit from `fit_mixture()`, not %s.",
                           describe_value(fit)), "type", call)
  }
  for (part in c("chains", "settings")) {
    if (!is.list(fit[[part]]) || is.object(fit[[part]])) {
      rlang::abort(sprintf("`fit$%s` must be a list, not %s.", part,
                           describe_value(fit[[part]])),
                   class = c("vantorel_error_state", "vantorel_error"),
                   field = paste0("fit$", part), call = call)
    }
  }
  if (is.null(fit$chains$state)) {
    vantorel_abort(paste(
      "`fit` holds no chain states (fits from `select_k()` and",
      "`fit_mixtures()` are kept without them), so it cannot be continued.",
      "Fit again with `fit_mixture()`."), "unsupported", call)
  }
  # `n_iter`'s bounds depend on the chains; its type is checked first.
  if (!is.null(n_iter)) {
    check_whole(n_iter, "n_iter", 1, .Machine$integer.max,
                "a whole number of iterations per chain", call = call)
  }
  settings <- fit$settings
  chains <- check_whole(settings$chains, "fit$settings$chains", 1, 64,
                        "a whole number from 1 to 64", call = call)
  cores <- check_cores(cores, chains)
  handles <- restore_fit_chains(fit, call)
  at <- vt_chain_progress(handles)
  planned <- at$n_iter[1L]
  finished <- at$done[1L] >= planned
  if (is.null(n_iter)) {
    if (finished) {
      vantorel_abort(sprintf(paste(
        "`fit` has run all its %d iterations per chain. Give `n_iter` above",
        "%d to run the chains on."), planned, planned), "unsupported", call)
    }
  } else {
    k <- length(fit$mu_init)
    lowest <- if (finished) planned + 1 else planned
    highest <- floor(1431655765 / k)
    n_iter <- check_whole(n_iter, "n_iter", lowest, highest, sprintf(
      "a whole number from %d (%s) to %.0f (with k = %d)", lowest,
      if (finished) "above the iterations run" else "the planned iterations",
      highest, k), call = call)
    for (h in handles) vt_chain_extend(h, n_iter)
    settings$n_iter <- n_iter
  }
  seeds <- list(seed = fit$chains$seed, shuffle = fit$chains$shuffle_seed)
  # An interrupted fit by target goes on to its target; a given `n_iter`
  # makes it a fit of that length.
  target <- if (is.null(n_iter)) check_target_record(fit$target, length(fit$mu_init), call) else NULL
  run_fit(fit$call, fit$method, fit$y, fit$mu_init, settings, handles, seeds,
          cores, fit$chains$start, target)
}

# The fit's chains restored from their states.  Each state is checked
# field by field as it is restored (and against the data: `fit$y`
# standardised as the fit standardised it); then the fit's records must
# agree with the states, which are what the chains go on from.  The first
# disagreement is refused, naming the record.
restore_fit_chains <- function(fit, call) {
  settings <- fit$settings
  states <- fit$chains$state
  refuse <- function(record, message) {
    rlang::abort(message, class = c("vantorel_error_state", "vantorel_error"),
                 field = record, call = call)
  }
  if (!is.list(states) || is.object(states) || length(states) != settings$chains) {
    refuse("fit$chains$state", sprintf(paste(
      "`fit$chains$state` must hold the states of the fit's %d chains, not %s."),
      settings$chains, describe_value(states)))
  }
  marginal <- identical(fit$method, "marginal")
  numbers <- list(`fit$y` = fit$y, `fit$mu_init` = fit$mu_init,
                  `fit$settings$center` = settings$center,
                  `fit$settings$unit` = settings$unit)
  # The marginal sampler has no proposal sd (its record is NA).
  if (!marginal) numbers$`fit$settings$proposal_sd` <- settings$proposal_sd
  for (name in names(numbers)) {
    x <- numbers[[name]]
    if (!is.double(x) || is.object(x) || length(x) == 0L || !all(is.finite(x))) {
      refuse(name, sprintf("`%s` must hold finite doubles, not %s.", name,
                           describe_value(x)))
    }
  }
  y_fit <- (fit$y - settings$center) / settings$unit
  handles <- lapply(seq_along(states), function(i) {
    tryCatch(vt_chain_restore(y_fit, states[[i]]), vantorel_error = function(cnd) {
      rlang::abort(sprintf(
        "Chain %d's state (`fit$chains$state[[%d]]`) cannot be restored on `fit$y`.",
        i, i), parent = cnd, class = c("vantorel_error_state", "vantorel_error"),
        field = paste0("fit$chains$state[[", i, "]]$",
                       if (is.null(cnd$field)) "" else cnd$field),
        call = call)
    })
  })
  # What the states say, field by field, and the fit's records of it.
  state_of <- function(field) lapply(states, function(s) s[[field]])
  same_in_all <- function(field) {
    values <- state_of(field)
    if (!all(vapply(values, identical, TRUE, values[[1L]]))) {
      refuse(paste0("fit$chains$state$", field), sprintf(
        "The chains' states disagree on `%s`: a fit's chains run together.", field))
    }
    values[[1L]]
  }
  show <- function(x) {
    if (is.atomic(x) && !is.object(x) && length(x) %in% 2:8) {
      paste0("c(", paste(format(x, digits = 15, trim = TRUE), collapse = ", "), ")")
    } else {
      describe_value(x)
    }
  }
  agree <- function(record, value, field, what = field) {
    if (!identical(record, value)) {
      refuse(paste0("fit$", what), sprintf(
        "`fit$%s` is %s but the chains' states have %s: the fit's records do not match its chains.",
        what, show(record), show(value)))
    }
  }
  done <- same_in_all("done")
  agree(as.vector(fit$method), same_in_all("method"), "method")
  agree(settings$n_iter, same_in_all("n_iter"), "n_iter", "settings$n_iter")
  agree(settings$burnin, same_in_all("burnin"), "burnin", "settings$burnin")
  agree(settings$thin, same_in_all("thin"), "thin", "settings$thin")
  if (marginal) {
    # Its prior is the fit's `settings$prior`, the centres of its means'
    # priors on the fit's scale standing as the chains' initial means.
    prior <- settings$prior
    if (!inherits(prior, "vantorel_prior") || !is.list(prior)) {
      refuse("fit$settings$prior", sprintf(
        "`fit$settings$prior` must be the fit's prior, not %s.", describe_value(prior)))
    }
    for (field in c("mean_sd", "precision_shape", "precision_rate", "sd_floor", "alpha")) {
      agree(prior[[field]], same_in_all(field), field, paste0("settings$prior$", field))
    }
    centres <- if (is.null(prior$mean_centres)) fit$mu_init else prior$mean_centres
    agree((centres - settings$center) / settings$unit, same_in_all("mu_init"),
          "mu_init", if (is.null(prior$mean_centres)) "mu_init" else
            "settings$prior$mean_centres")
  } else {
    alpha <- same_in_all("alpha")
    agree(settings$alpha, if (identical(fit$method, "dirichlet")) alpha else NA_real_,
          "alpha", "settings$alpha")
    agree(settings$proposal_sd / settings$unit, same_in_all("proposal_sd"),
          "proposal_sd", "settings$proposal_sd")
    agree((fit$mu_init - settings$center) / settings$unit, same_in_all("mu_init"),
          "mu_init")
  }
  agree(fit$chains$seed, unlist(state_of("seed")), "seed", "chains$seed")
  agree(fit$chains$done, unlist(state_of("done")), "done", "chains$done")
  # The fit's seed gives every chain's two seeds.
  seed <- settings$seed
  if (!is_number(seed) || !is.finite(seed) || seed != round(seed) ||
      abs(seed) > .Machine$integer.max) {
    refuse("fit$settings$seed", sprintf(
      "`fit$settings$seed` must be a whole number, not %s.", describe_value(seed)))
  }
  seeds <- chain_seeds(seed, length(states))
  if (!identical(seeds$seed, fit$chains$seed)) {
    refuse("fit$settings$seed", sprintf(paste(
      "`fit$settings$seed` is %s, which gives the chains the seeds %s, but",
      "their states have %s: the fit's records do not match its chains."),
      describe_value(seed), show(seeds$seed), show(fit$chains$seed)))
  }
  agree(fit$chains$shuffle_seed, seeds$shuffle, "shuffle_seed",
        "chains$shuffle_seed")
  handles
}

# Threads for the chains: a whole number >= 1, by default the cores
# available to this process, at most one per chain.
check_cores <- function(cores, chains) {
  if (is.null(cores)) {
    return(as.integer(max(1L, min(parallelly::availableCores(), chains))))
  }
  check_whole(cores, "cores", 1, 1024, "a whole number from 1 to 1024")
}
