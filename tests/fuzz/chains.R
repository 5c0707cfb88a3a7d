# Fuzzing of the chain routines (vt_chain_new, vt_marginal_chain_new,
# vt_chain_advance,
# vt_chain_result, vt_chain_notes, vt_chain_records, vt_chain_export,
# vt_chain_export_free, vt_chain_restore,
# vt_chain_extend, vt_chain_progress, vt_chain_state_layout), of the
# routines that pool a fit's chains (vt_chains_probs, vt_chains_agreement,
# vt_chains_pool, vt_group_summary), of the EM routines of the start rule
# (vt_em_mixture, vt_em_mixtures, vt_em_e_step) and of continue_fit() on
# edited fits.
#
# A chain case is a short script of calls.  Its first call gets the odd
# arguments: for vt_chain_new every R type, length and odd value; for the
# routines taking a chain live chains (sometimes the same one twice),
# chains gone with saveRDS/readRDS, foreign external pointers and values of
# any kind; for vt_chain_restore the exported state of a small chain with
# fields dropped, retyped, resized, set to NA or huge or negative values,
# grafted from another chain's state, renamed, or shuffled; for the pooling
# routines the chains of one fit (sometimes one of them twice, gone,
# foreign or of other data) with permutations or probabilities of any
# shape and value; for the EM routines data, responsibilities and parameters
# of every shape and value.  The fields are
# those the package lists (vt_chain_state_layout(), the table restore
# checks), and every field is changed in each way by the fixed cases.
# When that call returns a chain, a few calls follow that use it.
#
# A fit case builds a small fit (finished or interrupted), edits it (its
# records, its chains' states, its data) and calls continue_fit() on it.
#
# What every call must do: return a value of its routine's kind or fail
# with a classed error ("vantorel_error"), a state error naming a field;
# leave R's random-number state and its arguments as they were; never
# accept an argument that strict conversion refuses (a fraction, NA, a flag
# that is not TRUE or FALSE, data that is not a double vector); restore an
# unchanged export; give back, on export, the state it accepted; and read
# only sane values (probabilities and rates in 0..1, positive sds, counts in
# range) from a chain made or restored.  continue_fit() must return a fit
# whose chains ran all their planned iterations, or refuse.  A crash or a
# hang is caught by the parent as for the samplers' cases (fuzz.R), and
# reported with the case's calls.
#
# Chains cannot be written to the case file (a saved pointer comes back
# NULL), so a case holds recipes, made into chains, states and fits by the
# child just before the case runs.
#
# Sourced after fuzz.R by tests/testthat/test-fuzz.R, scripts/fuzz.R and
# tests/fuzz/child.R.

chain_routines <- c("vt_chain_new", "vt_marginal_chain_new",
                    "vt_chain_advance", "vt_chain_result", "vt_chain_notes",
                    "vt_chain_records", "vt_chain_export",
                    "vt_chain_export_free", "vt_chain_restore",
                    "vt_chain_extend", "vt_chain_progress",
                    "vt_chain_state_layout", "vt_chains_probs",
                    "vt_chains_agreement", "vt_chains_pool", "vt_group_summary",
                    "vt_em_mixture", "vt_em_mixtures", "vt_em_e_step")

chain_new_args <- c("y", "mu_init", "method", "n_iter", "burnin",
                    "proposal_sd", "alpha", "seed", "shuffle_seed", "thin",
                    "pointwise", "align")

marginal_new_args <- c("y", "mu_init", "start_weights", "start_means",
                       "start_sds", "n_iter", "warmup", "seed", "thin",
                       "pointwise", "align", "mean_sd", "precision_shape",
                       "precision_rate", "sd_floor", "alpha")
marginal_result_names <- c("probabilities", "weights", "means", "sds", "kept",
                           "passes", "acceptance", "warmup_acceptance",
                           "hmc_acceptance", "hmc_moves", "reorderings",
                           "notes")

# The fields of an exported state, from the package: the table that export
# writes and restore checks.
state_layout <- function() {
  getFromNamespace("vt_chain_state_layout", "Vantorel")()
}

state_field_names <- function(method = NULL) {
  f <- state_layout()$fields
  if (is.null(method)) f$name else f$name[grepl(method, f$kinds, fixed = TRUE)]
}

chain_trace_names <- c("iteration", "weights", "means", "sds", "log_lik",
                       "non_empty")
chain_records_names <- c("done", "n_iter", "trace", "reorderings",
                         "pointwise")
chain_pool_names <- c("done", "reorderings", "mean", "sd", "weight",
                      "acceptance", "traces", "pointwise", "group",
                      "confidence")
group_summary_names <- c("group", "confidence", "count", "min", "max", "mean",
                         "mode")

# Kinds of value standing for a chain argument.
chain_pointer_kinds <- c("live", "same", "dead", "null_pointer",
                         "classed_null_pointer", "native_symbol", "dll_info",
                         "garbage")

# The ways an exported state is changed.
chain_mangle_ops <- c("drop", "retype", "resize", "set", "fill", "scale",
                      "reshape", "rename", "duplicate", "graft", "shuffle",
                      "unname")

# Mangling counts one call of a routine as cheap: at most this many units
# of n * K * iterations for any advance.
chain_budget <- 20000

# ---------------------------------------------------------------------------
# Recipes and placeholders

# A small valid chain: vt_chain_new's arguments and the iterations to run
# before the case uses it.
# Data a chain can be made on (finite, with some spread), of odd kinds:
# two groups, ties, a far outlier, or far from unit scale.
recipe_data <- function(n) {
  y <- switch(sample.int(4L, 1L, prob = c(0.7, 0.1, 0.1, 0.1)),
              round(c(rnorm(n %/% 2L, -2), rnorm(n - n %/% 2L, 2)), 3),
              sample(c(-1, 0, 1), n, replace = TRUE),
              c(rnorm(n - 1L), pick(c(1e6, -1e4))),
              rnorm(n) * 10^sample(c(-30, -8, 8, 30), 1L))
  if (!(stats::sd(y) > 0)) y[1] <- y[1] + 1
  y
}

draw_recipe <- function() {
  n <- sample(c(2L, 3:12, 13:40), 1L, prob = c(0.05, rep(0.055, 10),
                                               rep(0.4 / 28, 28)))
  k <- sample(c(1L, 2L, 3L, 4L, n + 1L), 1L, prob = c(0.1, 0.35, 0.3, 0.15,
                                                      0.1))
  method <- pick(c("metropolis", "dirichlet"))
  n_iter <- sample(c(0L, 1L, 5L, 20L, 40L), 1L, prob = c(0.05, 0.1, 0.2,
                                                          0.4, 0.25))
  burnin <- if (runif(1) < 0.8) sample.int(n_iter + 1L, 1L) - 1L
            else pick(c(-3L, 0L, n_iter))
  y <- recipe_data(n)
  list(y = y, mu_init = sort(round(rnorm(k, 0, 2), 2)), method = method,
       n_iter = n_iter, burnin = burnin,
       proposal_sd = pick(c(0.5, 1, 2, 1e-3)), alpha = pick(c(1, 0.5, 3)),
       seed = sample.int(1000L, 1L), shuffle_seed = sample.int(1000L, 1L),
       thin = pick(c(0L, 1L, 2L, 3L)), pointwise = runif(1) < 0.6,
       align = runif(1) < 0.5, run = sample(0:n_iter, 1L))
}

recipe_cost <- function(r) length(r$y) * length(r$mu_init)

# A chain argument: made into a chain (or a foreign value) by the child.
chain_placeholder <- function(kind, recipe = NULL, id = NULL, value = NULL) {
  structure(list(kind = kind, recipe = recipe, id = id, value = value),
            class = "fuzz_chain")
}

# The value returned by call `step` of the case.
step_ref <- function(step) structure(list(step = step), class = "fuzz_step")

# The exported state of a recipe's chain with `ops` applied in order.
state_placeholder <- function(recipe, ops) {
  structure(list(recipe = recipe, ops = ops), class = "fuzz_state")
}

draw_pointer <- function(kinds = chain_pointer_kinds, live_ids = integer()) {
  kind <- pick(kinds)
  if (kind == "same" && !length(live_ids)) kind <- "live"
  switch(kind,
         live = chain_placeholder("live", draw_recipe(),
                                  id = length(live_ids) + 1L),
         same = chain_placeholder("same", id = pick(live_ids)),
         dead = chain_placeholder("dead", draw_recipe()),
         garbage = chain_placeholder("garbage", value = draw_odd()),
         chain_placeholder(kind))
}

# ---------------------------------------------------------------------------
# Drawing cases

odd_state_values <- list(
  NA, NA_integer_, NA_real_, NaN, Inf, -Inf, 0L, 0, -0, -1L, 1L, 2L, 3L,
  int_max, -int_max, 623L, 624L, 625L, 1e308, -1e308, 5e-324, 1e10, 2^31,
  0.5, 1.5, -2.5, TRUE, FALSE, "", "a", NA_character_, "metropolis",
  "dirichlet", 1 + 1i, as.raw(7))

# Whole generator states made of these words, zeros included (a state of
# zeros is refused).
safe_rng_fills <- list(0L, 1L, -1L, NA_integer_, int_max, 624L, TRUE)

draw_target <- function() {
  if (runif(1) < 0.03) pick(c("trace", "x", "")) else pick(state_field_names())
}

draw_op <- function() {
  op <- pick(chain_mangle_ops)
  target <- draw_target()
  switch(op,
         drop = , unname = list(op = op, target = target),
         retype = list(op = op, target = target,
                       value = make_kind(pick(fuzz_kinds), draw_length(),
                                         rnorm(60))),
         resize = list(op = op, target = target,
                       length = pick(list(0L, 1L, 2L, sample.int(50L, 1L),
                                          624L, 1000L))),
         set = list(op = op, target = target, at = runif(1),
                    value = pick(odd_state_values)),
         fill = list(op = op, target = target,
                     value = if (identical(target, "rng_state"))
                       pick(safe_rng_fills) else pick(odd_state_values)),
         scale = list(op = op, target = target,
                      by = if (identical(target, "rng_state"))
                        pick(c(-1, 0, 2, 1e300, NaN))
                      else pick(c(-1, 0.5, 2, 1e300, -1e300, 1e-300, NaN))),
         reshape = list(op = op, target = target,
                        dim = pick(list(c(1L, 1L), c(2L, 3L), c(40L, 4L),
                                        c(0L, 3L), NULL, "transpose"))),
         rename = list(op = op, target = target,
                       to = pick(c("", "x", pick(state_field_names())))),
         duplicate = list(op = op, target = target,
                          value = pick(odd_state_values), first = runif(1) < 0.5),
         graft = list(op = op, target = target, from = draw_recipe()),
         shuffle = list(op = op, keys = runif(40)))
}

# vt_chain_new's arguments: the samplers' draws for the shared ones, and
# the chain options.
draw_new_args <- function() {
  if (runif(1) < 0.4) {
    # A small chain, sometimes with one odd argument.
    a <- draw_recipe()[chain_new_args]
    if (runif(1) < 0.3) a[pick(chain_new_args)] <- list(draw_odd())
    return(a)
  }
  case <- fuzz_draw_case(pick(c("mh", "dirichlet")))
  a <- case$args
  method <- if (runif(1) < 0.92) {
    if (case$routine == "mh") "metropolis" else "dirichlet"
  } else {
    pick(list("gibbs", "", NA_character_, c("metropolis", "dirichlet"),
              "Metropolis", character(), factor("dirichlet"), 1))
  }
  if (is.null(a$alpha)) a$alpha <- draw_real("alpha")
  options <- list(
    method = method,
    shuffle_seed = draw_count("seed"),
    thin = if (runif(1) < 0.9) pick(list(0L, 1L, 2L, 5L)) else pick(odd_counts),
    pointwise = pick(list(TRUE, FALSE, NA, 1, TRUE, FALSE, "TRUE")),
    align = pick(list(TRUE, FALSE, NA, 0L, TRUE, FALSE)))
  for (name in names(options)) {
    if (runif(1) < 0.03) options[name] <- list(draw_odd())
  }
  c(a, options)[chain_new_args]
}

# An iterations argument that keeps an advance of `cost` = n * K quick.
draw_iterations <- function(cost = 1, big = TRUE) {
  limit <- max(1L, as.integer(chain_budget %/% max(cost, 1)))
  if (runif(1) < 0.1) return(pick(list(1.5, "3", NULL, c(1L, 2L), NA)))
  i <- pick(list(0L, 1L, 3L, 10L, 30L, -1L, NA_integer_, -int_max,
                 if (big) int_max else 30L))
  if (!is.na(i) && i > limit) i <- limit
  i
}

draw_threads <- function() {
  if (runif(1) < 0.05) return(draw_odd())
  pick(list(1L, 1L, 2L, 2L, 0L, -1L, 3L, NA_integer_, int_max))
}

# A planned length for vt_chain_extend: mostly more than the chain's, at
# times odd.
draw_plan <- function() {
  if (runif(1) < 0.3) return(pick(c(odd_counts, list(-1L, 0L, 5L))))
  pick(list(20L, 41L, 60L, 100L, 50))
}

# The calls that follow call `at`, which returns a chain: advance it, read
# it, export it and restore the export (which must succeed: the export of a
# live chain on its own data), then raise the plan of the restored chain,
# advance it and read its progress.
follow_ups <- function(at, y, cost) {
  ref <- step_ref(at)
  list(
    list(fun = "vt_chain_advance",
         args = list(chains = list(ref),
                     iterations = draw_iterations(cost, big = FALSE),
                     threads = draw_threads())),
    list(fun = "vt_chain_result", args = list(chain = ref)),
    list(fun = "vt_chain_records", args = list(chain = ref)),
    list(fun = "vt_chain_export", args = list(chain = ref)),
    list(fun = "vt_chain_restore", must_return = TRUE,
         args = list(y = y, state = step_ref(at + 4L))),
    list(fun = "vt_chain_extend",
         args = list(chain = step_ref(at + 5L), n_iter = draw_plan())),
    list(fun = "vt_chain_advance",
         args = list(chains = list(step_ref(at + 5L)),
                     iterations = draw_iterations(cost, big = FALSE),
                     threads = 1L)),
    list(fun = "vt_chain_progress", args = list(chains = list(step_ref(at + 5L)))),
    list(fun = "vt_chain_result", args = list(chain = step_ref(at + 5L))),
    list(fun = "vt_chain_notes", args = list(chain = step_ref(at + 5L))),
    list(fun = "vt_chain_export_free", args = list(chain = step_ref(at + 5L))),
    list(fun = "vt_chain_notes", args = list(chain = step_ref(at + 5L))))
}

draw_new_case <- function() {
  a <- draw_new_args()
  cost <- max(length(a$y), 1) * max(length(a$mu_init), 1)
  c(list(list(fun = "vt_chain_new", args = a)), follow_ups(1L, a$y, cost))
}

# vt_marginal_chain_new's arguments: a small chain under a prior, its
# start at times apart from the prior's centres, sometimes with one odd
# argument or an odd number in the prior.
draw_marginal_args <- function() {
  r <- draw_recipe()
  k <- length(r$mu_init)
  n_iter <- pick(list(0L, 1L, 5L, 20L, 40L))
  a <- list(y = r$y, mu_init = r$mu_init, start_weights = rep(1 / k, k),
            start_means = if (runif(1) < 0.5) r$mu_init else r$mu_init + 0.5,
            start_sds = rep(pick(c(1, 0.5, 2)), k), n_iter = n_iter,
            warmup = if (runif(1) < 0.9) sample.int(n_iter + 1L, 1L) - 1L
                     else pick(c(-1L, n_iter + 1L)),
            seed = sample.int(1000L, 1L), thin = pick(c(0L, 1L, 2L, 3L)),
            pointwise = runif(1) < 0.6, align = runif(1) < 0.5,
            mean_sd = 1, precision_shape = 3, precision_rate = 1,
            sd_floor = 0.1, alpha = 1)
  if (runif(1) < 0.2) {
    a[pick(c("mean_sd", "precision_shape", "precision_rate", "sd_floor",
             "alpha"))] <- list(pick(list(0, -1, 1e-8, 1e8, 1e300, Inf, NaN,
                                          NA_real_, 0.5, 2)))
  }
  if (runif(1) < 0.1) {
    a[pick(c("start_weights", "start_means", "start_sds"))] <-
      list(pick(list(numeric(), c(0.2, 0.8), rep(0.05, k), rep(-1, k),
                     rep(0.9, k), c(r$mu_init, 1))))
  }
  if (runif(1) < 0.3) a[pick(marginal_new_args)] <- list(draw_odd())
  a[marginal_new_args]
}

draw_marginal_case <- function() {
  a <- draw_marginal_args()
  cost <- max(length(a$y), 1) * max(length(a$mu_init), 1) * 20
  c(list(list(fun = "vt_marginal_chain_new", args = a)),
    follow_ups(1L, a$y, cost))
}

draw_pointer_case <- function() {
  fun <- pick(c("vt_chain_advance", "vt_chain_advance", "vt_chain_result",
                "vt_chain_notes", "vt_chain_records", "vt_chain_export_free", "vt_chain_export", "vt_chain_extend",
                "vt_chain_progress", "vt_chain_state_layout"))
  if (fun == "vt_chain_state_layout") return(list(list(fun = fun, args = list())))
  if (fun == "vt_chain_extend") {
    return(list(list(fun = fun, args = list(
      chain = draw_pointer(setdiff(chain_pointer_kinds, "same")),
      n_iter = draw_plan()))))
  }
  if (fun %in% c("vt_chain_result", "vt_chain_notes", "vt_chain_records",
                 "vt_chain_export", "vt_chain_export_free")) {
    return(list(list(fun = fun, args = list(chain = draw_pointer(
      setdiff(chain_pointer_kinds, "same"))))))
  }
  chains <- if (runif(1) < 0.1) {
    pick(list(draw_odd(), draw_pointer(setdiff(chain_pointer_kinds, "same"))))
  } else {
    items <- list()
    for (i in seq_len(sample(0:4, 1L, prob = c(0.05, 0.35, 0.3, 0.2, 0.1)))) {
      ids <- vapply(Filter(function(p) p$kind == "live", items),
                    function(p) p$id, 1L)
      items[[i]] <- if (length(ids) && runif(1) < 0.25) {
        chain_placeholder("same", id = pick(ids))
      } else {
        draw_pointer(live_ids = ids)
      }
    }
    if (runif(1) < 0.1) items <- as.data.frame(lapply(items, function(x) 1))
    items
  }
  steps <- list(list(fun = fun, args = if (fun == "vt_chain_progress")
    list(chains = chains) else list(chains = chains,
                                    iterations = draw_iterations(),
                                    threads = draw_threads())))
  # Then the result of a chain that took part, if one was live.
  live <- if (is.list(chains) && !is.data.frame(chains))
    Filter(function(p) inherits(p, "fuzz_chain") && p$kind == "live", chains)
  if (length(live)) {
    steps[[2]] <- list(fun = "vt_chain_result",
                       args = list(chain = chain_placeholder("same",
                                                             id = live[[1]]$id)))
  }
  steps
}

draw_restore_case <- function() {
  recipe <- draw_recipe()
  # A marginal chain's state, on data of unit scale (the only data it is
  # made on).
  if (runif(1) < 0.3) {
    recipe$method <- "marginal"
    recipe$y <- round(c(rnorm(length(recipe$y) %/% 2L, -2),
                        rnorm(length(recipe$y) - length(recipe$y) %/% 2L, 2)), 3)
  }
  n_ops <- sample(0:3, 1L, prob = c(0.1, 0.5, 0.25, 0.15))
  state <- state_placeholder(recipe, lapply(seq_len(n_ops), function(i) draw_op()))
  y <- recipe$y
  y <- switch(sample.int(5L, 1L, prob = c(0.82, 0.05, 0.04, 0.04, 0.05)),
              y,
              replace(y, sample.int(length(y), 1L), pick(c(0.25, NA, Inf))),
              y[-1],
              suppressWarnings(as.integer(round(y))),
              draw_odd())
  if (runif(1) < 0.04) state <- draw_odd()
  c(list(list(fun = "vt_chain_restore", args = list(y = y, state = state))),
    follow_ups(1L, y, recipe_cost(recipe)))
}

# Recipes of the chains of one fit: the same data, initial means and
# sampler, each chain with its own seeds, iterations run and options.
sibling_recipes <- function(count) {
  base <- draw_recipe()
  lapply(seq_len(count), function(i) {
    r <- base
    r$seed <- sample.int(1000L, 1L)
    r$shuffle_seed <- sample.int(1000L, 1L)
    r$run <- sample(0:r$n_iter, 1L)
    r$thin <- pick(c(0L, 1L, 2L))
    r$pointwise <- runif(1) < 0.6
    r$align <- runif(1) < 0.5
    r
  })
}

# An n x k matrix of probabilities, some odd values among them.
draw_probs <- function(n, k) {
  p <- matrix(runif(n * k), n, k)
  if (length(p) && runif(1) < 0.3) {
    p[sample.int(length(p), 1L)] <- pick(c(NA, NaN, Inf, -1, 0, 1e308))
  }
  p
}

# One permutation of 1..k per chain, or something else of that kind.
draw_perms <- function(count, k) {
  perms <- matrix(vapply(seq_len(count), function(i) sample.int(k), integer(k)),
                  count, k, byrow = TRUE)
  if (runif(1) < 0.7) return(perms)
  pick(list(draw_odd(), perms * 1.0, perms[, -1L, drop = FALSE],
            rbind(perms, perms), t(perms), matrix(1L, count, k),
            replace(perms, 1L, NA_integer_), replace(perms, 1L, 0L),
            replace(perms, 1L, k + 1L), replace(perms, 1L, 1.5),
            array(perms, c(dim(perms), 1L)), as.character(perms)))
}

# A call of a pooling routine: the chains of one fit, sometimes spoiled,
# with permutations or probabilities; or the groups of probabilities.
draw_pool_case <- function() {
  fun <- pick(c("vt_chains_probs", "vt_chains_agreement", "vt_chains_pool",
                "vt_group_summary"))
  if (fun == "vt_group_summary") {
    n <- draw_length()
    y <- if (runif(1) < 0.85) draw_data(n) else draw_odd()
    rows <- if (runif(1) < 0.9) n else sample(0:5, 1L)
    probs <- if (runif(1) < 0.85) draw_probs(rows, pick(c(1L, 2L, 3L, 0L)))
             else draw_odd()
    center <- pick(list(0, 1.5, -3, NA_real_, Inf, 1e308))
    unit <- pick(list(1, 0.5, 0, -1, NaN, 1e-300, 1e300))
    if (runif(1) < 0.1) center <- draw_odd()
    if (runif(1) < 0.1) unit <- draw_odd()
    return(list(list(fun = fun, args = list(y = y, probs = probs,
                                            center = center, unit = unit))))
  }
  count <- sample.int(4L, 1L)
  recipes <- sibling_recipes(count)
  k <- length(recipes[[1L]]$mu_init)
  n <- length(recipes[[1L]]$y)
  chains <- lapply(seq_len(count), function(i) {
    chain_placeholder("live", recipes[[i]], id = i)
  })
  spoil <- runif(1)
  if (spoil < 0.08 && count > 1L) {
    chains[[count]] <- chain_placeholder("same", id = 1L)
  } else if (spoil < 0.18) {
    chains[[sample.int(count, 1L)]] <- pick(list(
      chain_placeholder("live", draw_recipe()),
      chain_placeholder("dead", recipes[[1L]]),
      chain_placeholder("null_pointer"),
      chain_placeholder("garbage", value = draw_odd())))
  } else if (spoil < 0.22) {
    chains <- pick(list(list(), draw_odd()))
  }
  second <- if (fun == "vt_chains_agreement") {
    list(probs = if (runif(1) < 0.85) draw_probs(n, k) else draw_odd())
  } else {
    list(perms = draw_perms(count, k))
  }
  list(list(fun = fun, args = c(list(chains = chains), second)))
}

# A call of an EM routine: data (sometimes odd or extreme), responsibilities
# (a hard partition, soft rows, or of another shape or with odd values) or
# the parameters of a mixture, and the run's settings.
draw_em_case <- function() {
  n <- draw_length()
  x <- if (runif(1) < 0.8) draw_data(n) else draw_odd()
  if (is.double(x) && runif(1) < 0.15) x <- x * pick(c(1e150, 1e-300))
  k <- pick(c(1L, 2L, 3L, 5L))
  if (runif(1) < 0.5) {
    parameter <- function(shift = 0) {
      if (runif(1) < 0.85) abs(rnorm(k)) + pick(c(0, 1e-300, 1)) + shift
      else pick(list(draw_odd(), numeric(k), rep(-1, k), rep(1e308, k)))
    }
    return(list(list(fun = "vt_em_e_step",
                     args = list(x = x, weights = parameter(),
                                 means = parameter(-1), vars = parameter()))))
  }
  rows <- if (runif(1) < 0.9) length(x) else sample(0:5, 1L)
  resp <- if (runif(1) < 0.5) {
    r <- matrix(0, rows, k)
    r[cbind(seq_len(rows), sample.int(k, rows, replace = TRUE))] <- 1
    r
  } else {
    draw_probs(rows, k)
  }
  if (runif(1) < 0.1) resp <- pick(list(draw_odd(), t(resp), resp > 0.5))
  setting <- function(usual) {
    if (runif(1) < 0.8) usual else pick(list(0, -1, NA_real_, Inf, 1e308, 0.5, draw_odd()))
  }
  settings <- list(var_floor = setting(pick(c(1e-6, 0.04))),
                   max_steps = setting(pick(list(0L, 1L, 20L, 50))),
                   tolerance = setting(pick(c(1e-7, 0))),
                   min_size = setting(pick(c(1, 1e-8))))
  if (runif(1) < 0.5) {
    return(list(list(fun = "vt_em_mixture", args = c(list(x = x, resp = resp), settings))))
  }
  # Several starts: the same responsibilities, others of their size, a
  # spoiled one, or no list at all.
  reversed <- if (is.matrix(resp)) resp[, rev(seq_len(ncol(resp))), drop = FALSE] else resp
  starts <- pick(list(list(), list(resp), list(resp, resp, resp),
                      list(resp, reversed), list(resp, draw_odd()), resp))
  list(list(fun = "vt_em_mixtures",
            args = c(list(x = x, starts = starts), settings,
                     list(threads = setting(pick(list(1L, 2L, 3)))))))
}

# A few calls are always made: the size errors and extremes of
# vt_chain_new, every kind of chain argument, and every field of a state of
# each chain kind changed in each way (dropped, of another type, one value
# more, NA, a fraction, negative, transposed).
chain_fixed_cases <- function() {
  y <- c(-2, -1.5, -1, 1, 1.5, 2)
  new_args <- function(...) {
    a <- list(y = y, mu_init = c(-1, 1), method = "metropolis", n_iter = 20L,
              burnin = 5L, proposal_sd = 0.5, alpha = 1, seed = 1L,
              shuffle_seed = 2L, thin = 1L, pointwise = TRUE, align = TRUE)
    changes <- list(...)
    a[names(changes)] <- changes
    list(list(fun = "vt_chain_new", args = a))
  }
  big <- numeric(65536L)
  recipe <- function(method) {
    list(y = y, mu_init = c(-1, 1), method = method, n_iter = 20L,
         burnin = 5L, proposal_sd = 0.5, alpha = 1, seed = 1L,
         shuffle_seed = 2L, thin = 2L, pointwise = TRUE, align = TRUE,
         run = 12L)
  }
  restore <- function(..., method = "dirichlet") {
    c(list(list(fun = "vt_chain_restore",
                args = list(y = y, state = state_placeholder(recipe(method),
                                                             list(...))))),
      follow_ups(1L, y, 12))
  }
  pointer <- function(kind) {
    list(list(fun = "vt_chain_advance",
              args = list(chains = list(chain_placeholder("live", recipe("dirichlet"), 1L),
                                        chain_placeholder(kind, recipe("dirichlet"), 1L)),
                          iterations = 5L, threads = 2L)))
  }
  per_field <- list()
  for (method in c("metropolis", "dirichlet", "marginal")) {
    for (field in state_field_names(method)) {
      ops <- list(list(op = "drop", target = field),
                  list(op = "retype", target = field, value = "1"),
                  list(op = "resize", target = field, length = 1000L),
                  list(op = "set", target = field, at = 0, value = NA),
                  list(op = "scale", target = field, by = 1.5),
                  list(op = "scale", target = field, by = -1),
                  list(op = "reshape", target = field, dim = "transpose"))
      # A marginal state's fields get three of the ways (the drawn cases
      # reach the others), so the fixed cases leave room for drawn ones.
      if (method == "marginal") ops <- ops[c(1L, 4L, 6L)]
      for (op in ops) per_field[[length(per_field) + 1L]] <- restore(op, method = method)
    }
  }
  c(
    list(new_args(y = big, mu_init = big),
         new_args(method = "dirichlet", n_iter = int_max, burnin = 0L),
         new_args(method = "dirichlet", n_iter = 5L, burnin = 6L),
         new_args(n_iter = NA_integer_, burnin = NA_integer_, thin = int_max),
         new_args(y = numeric(), mu_init = numeric()),
         new_args(thin = -1L), new_args(thin = NA_integer_),
         new_args(n_iter = 20.5), new_args(seed = 2^31), new_args(y = 1:6),
         new_args(pointwise = NA), new_args(align = 1L),
         new_args(method = NA_character_)),
    lapply(chain_pointer_kinds[-1], pointer),
    marginal_fixed_cases(y),
    list(restore(), restore(method = "metropolis"), restore(method = "marginal"),
         restore(list(op = "fill", target = "rng_state",
                      value = NA_integer_)),
         restore(list(op = "set", target = "rng_position", at = 1, value = 0L)),
         restore(list(op = "set", target = "done", at = 1, value = 0L)),
         restore(list(op = "set", target = "n_iter", at = 1, value = int_max)),
         restore(list(op = "set", target = "burnin", at = 1, value = -int_max)),
         restore(list(op = "fill", target = "sigma", value = 0)),
         restore(list(op = "fill", target = "weights", value = NaN)),
         restore(list(op = "set", target = "normal_cached", at = 1,
                      value = NaN),
                 list(op = "set", target = "normal_has_cached", at = 1,
                      value = TRUE)),
         restore(list(op = "set", target = "thin", at = 1, value = 1L)),
         restore(list(op = "set", target = "align", at = 1, value = FALSE)),
         restore(list(op = "set", target = "z", at = 0.5, value = 1.5)),
         restore(list(op = "set", target = "reorderings", at = 1, value = int_max)),
         restore(list(op = "set", target = "format", at = 1, value = 1L))),
    per_field
  )
}

# Marginal chains: refusals of the prior, the start and the lengths, and
# two chains of one fit advanced on two threads and pooled, and pooled with
# a chain of another sampler.
marginal_fixed_cases <- function(y) {
  base <- list(y = y, mu_init = c(-1, 1), start_weights = c(0.5, 0.5),
               start_means = c(-1, 1), start_sds = c(1, 1), n_iter = 20L,
               warmup = 5L, seed = 1L, thin = 1L, pointwise = TRUE,
               align = TRUE, mean_sd = 1, precision_shape = 3,
               precision_rate = 1, sd_floor = 0.1, alpha = 1)
  new <- function(...) {
    a <- base
    changes <- list(...)
    a[names(changes)] <- changes
    list(fun = "vt_marginal_chain_new", args = a)
  }
  one <- function(...) {
    step <- new(...)
    c(list(step), follow_ups(1L, step$args$y, 12 * 20))
  }
  dirichlet <- list(fun = "vt_chain_new", args = list(
    y = y, mu_init = c(-1, 1), method = "dirichlet", n_iter = 20L, burnin = 5L,
    proposal_sd = 0.5, alpha = 1, seed = 1L, shuffle_seed = 2L, thin = 1L,
    pointwise = TRUE, align = TRUE))
  perms <- matrix(c(1L, 2L), 2L, 2L, byrow = TRUE)
  pooled <- list(
    new(seed = 1L), new(seed = 2L), dirichlet,
    list(fun = "vt_chain_advance", args = list(
      chains = list(step_ref(1L), step_ref(2L)), iterations = 20L, threads = 2L)),
    list(fun = "vt_chains_pool", args = list(
      chains = list(step_ref(1L), step_ref(2L)), perms = perms)),
    list(fun = "vt_chains_probs", args = list(
      chains = list(step_ref(1L), step_ref(2L)), perms = perms)),
    list(fun = "vt_chains_pool", args = list(
      chains = list(step_ref(1L), step_ref(3L)), perms = perms)),
    list(fun = "vt_chain_advance", args = list(
      chains = list(step_ref(1L), step_ref(1L)), iterations = 1L, threads = 1L)))
  list(one(), one(n_iter = 0L, warmup = 0L), one(warmup = 21L),
       one(start_means = c(-1, 1, 2)), one(start_sds = c(1, 0.05)),
       one(start_weights = c(0.5, 0.6)), one(sd_floor = -1), one(sd_floor = 0),
       one(mean_sd = 0), one(alpha = Inf), one(mu_init = c(-1, 1e200)),
       one(y = y * 1e200), one(y = rep(1, 6)), one(seed = 2^31),
       one(thin = 0L, pointwise = NA), one(mu_init = 1, start_weights = 1,
                                           start_means = 1, start_sds = 1),
       pooled)
}

fuzz_chain_generate <- function(n_cases, seed, fixed = TRUE) {
  old <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv())
  on.exit(if (is.null(old)) rm(".Random.seed", envir = globalenv())
          else assign(".Random.seed", old, envir = globalenv()))
  set.seed(seed)
  steps <- if (fixed) chain_fixed_cases() else list()
  while (length(steps) < n_cases) {
    draw <- pick(list(draw_new_case, draw_pointer_case, draw_restore_case,
                      draw_pool_case, draw_marginal_case, draw_em_case))
    steps[[length(steps) + 1L]] <- draw()
  }
  lapply(steps, function(s) list(routine = "chain", steps = s, expect = "any"))
}

# ---------------------------------------------------------------------------
# The child: making placeholders into values, applying changes, checking

chain_fun <- function(name) getFromNamespace(name, "Vantorel")

recipe_chain <- function(r) {
  if (identical(r$method, "marginal")) {
    k <- length(r$mu_init)
    chain <- chain_fun("vt_marginal_chain_new")(
      r$y, r$mu_init, rep(1 / k, k), r$mu_init, rep(1, k), r$n_iter,
      min(max(r$burnin, 0L), r$n_iter), r$seed, r$thin, r$pointwise, r$align,
      1, 3, 1, 0.1, r$alpha)
    chain_fun("vt_chain_advance")(list(chain), r$run, 1L)
    return(chain)
  }
  chain <- chain_fun("vt_chain_new")(r$y, r$mu_init, r$method, r$n_iter,
                                     r$burnin, r$proposal_sd, r$alpha, r$seed,
                                     r$shuffle_seed, r$thin, r$pointwise,
                                     r$align)
  chain_fun("vt_chain_advance")(list(chain), r$run, 1L)
  chain
}

path_get <- function(x, path) {
  for (p in path) {
    if (!is.list(x) || is.null(names(x)) || !p %in% names(x)) return(NULL)
    x <- x[[p]]
  }
  x
}

path_set <- function(x, path, value) {
  if (!is.list(x)) return(x)
  if (length(path) == 1L) {
    x[path] <- list(value)
    return(x)
  }
  if (!path[1] %in% names(x)) return(x)
  x[path[1]] <- list(path_set(x[[path[1]]], path[-1], value))
  x
}

path_drop <- function(x, path) {
  if (!is.list(x) || is.null(names(x))) return(x)
  if (length(path) == 1L) return(x[names(x) != path])
  if (path[1] %in% names(x)) {
    x[path[1]] <- list(path_drop(x[[path[1]]], path[-1]))
  }
  x
}

apply_op <- function(s, op) {
  old <- path_get(s, op$target)
  switch(op$op,
         drop = path_drop(s, op$target),
         retype = path_set(s, op$target, op$value),
         resize = path_set(s, op$target, if (is.null(old)) NULL
                           else old[seq_len(op$length)]),
         set = {
           if (is.null(old) || is.environment(old) || is.function(old)) return(s)
           at <- max(1L, ceiling(op$at * length(old)))
           old[at] <- list(op$value)[[1]]
           path_set(s, op$target, old)
         },
         fill = {
           if (!is.atomic(old) || !length(old)) return(s)
           old[] <- op$value
           path_set(s, op$target, old)
         },
         scale = {
           if (!is.numeric(old)) return(s)
           path_set(s, op$target, old * op$by)
         },
         reshape = {
           if (!is.atomic(old)) return(s)
           new <- if (identical(op$dim, "transpose")) t(old)
                  else if (is.null(op$dim)) as.vector(old)
                  else matrix(rep_len(old, prod(op$dim)), op$dim[1], op$dim[2])
           path_set(s, op$target, new)
         },
         rename = {
           if (length(op$target) > 1L || is.null(names(s))) return(s)
           names(s)[names(s) == op$target] <- op$to
           s
         },
         duplicate = {
           if (length(op$target) > 1L || !is.list(s)) return(s)
           extra <- stats::setNames(list(op$value), op$target)
           if (op$first) c(extra, s) else c(s, extra)
         },
         graft = path_set(s, op$target, path_get(
           chain_fun("vt_chain_export")(recipe_chain(op$from)), op$target)),
         shuffle = s[order(rep_len(op$keys, length(s)))],
         unname = {
           if (length(op$target) == 1L) return(unname(s))
           path_set(s, op$target[1], unname(path_get(s, op$target[1])))
         })
}

# The case's arguments with every placeholder made into its value; `pool`
# holds the case's live chains by id.
materialize <- function(x, pool, values) {
  if (inherits(x, "fuzz_step")) return(values[[x$step]])
  if (inherits(x, "fuzz_state")) {
    s <- chain_fun("vt_chain_export")(recipe_chain(x$recipe))
    if (!identical(names(s), state_field_names(x$recipe$method))) {
      stop("the exported state's fields are not those of the layout: ",
           paste(names(s), collapse = ","))
    }
    assign("original", list(state = s, y = x$recipe$y), envir = pool)
    # A change R cannot make (say a raw value into doubles) is passed over.
    for (op in x$ops) s <- tryCatch(apply_op(s, op), error = function(e) s)
    return(s)
  }
  if (inherits(x, "fuzz_chain")) {
    return(switch(x$kind,
      live = {
        chain <- recipe_chain(x$recipe)
        if (!is.null(x$id)) assign(as.character(x$id), chain, envir = pool)
        chain
      },
      same = get0(as.character(x$id), envir = pool, inherits = FALSE),
      dead = unserialize(serialize(recipe_chain(x$recipe), NULL)),
      null_pointer = new("externalptr"),
      classed_null_pointer = structure(new("externalptr"),
                                       class = "vantorel_chain"),
      native_symbol = getNativeSymbolInfo("_Vantorel_vt_chain_result",
                                          "Vantorel")$address,
      dll_info = getLoadedDLLs()[["Vantorel"]][["info"]],
      garbage = x$value))
  }
  if (is.list(x) && !is.data.frame(x) && length(x)) {
    x[] <- lapply(x, materialize, pool = pool, values = values)
  }
  x
}

# A copy to compare with after the call: external pointers and
# environments, which do not copy, stand as their type.
without_pointers <- function(x) {
  if (typeof(x) %in% c("externalptr", "environment")) return(typeof(x))
  if (is.list(x) && length(x)) x[] <- lapply(x, without_pointers)
  x
}

# ---- What the routines must refuse: strict conversion ------------------------

plain_single <- function(x) {
  !is.object(x) && is.null(dim(x)) && length(x) == 1L && is.atomic(x)
}

whole_ok <- function(x, lo = -int_max, hi = int_max) {
  plain_single(x) && (is.integer(x) || is.double(x)) && is.finite(x) &&
    x == trunc(x) && x >= lo && x <= hi
}

real_ok <- function(x, positive, hi = Inf) {
  plain_single(x) && (is.integer(x) || is.double(x)) && is.finite(x) &&
    (!positive || x > 0) && x <= hi
}

flag_ok <- function(x) plain_single(x) && is.logical(x) && !is.na(x)

# A double vector of finite values; with `spread`, not all equal (whether
# a standard deviation of values near the overflow bound is finite is left
# to the routine).
data_ok <- function(x, spread) {
  is.double(x) && !is.object(x) && is.null(dim(x)) && length(x) >= 1L &&
    all(is.finite(x)) && (!spread || any(x != x[1]))
}

# A matrix of doubles; a matrix of whole numbers (integers, or doubles
# without a fraction).
double_matrix_ok <- function(x) {
  is.double(x) && !is.object(x) && length(dim(x)) == 2L
}
whole_matrix_ok <- function(x) {
  if (is.integer(x)) return(!is.object(x) && length(dim(x)) == 2L)
  is.double(x) && !is.object(x) && length(dim(x)) == 2L &&
    all(is.finite(x) & x == trunc(x) & abs(x) <= int_max)
}

# Responsibilities for data x: a matrix of probabilities, a row per value.
resp_ok <- function(resp, x) {
  double_matrix_ok(resp) && !anyNA(resp) && all(resp >= 0 & resp <= 1) &&
    nrow(resp) == length(x) && ncol(resp) >= 1L
}

# The arguments of a call that strict conversion must refuse.
strict_faults <- function(fun, a) {
  bad <- switch(fun,
    vt_chain_new = c(
      y = !data_ok(a$y, TRUE), mu_init = !data_ok(a$mu_init, FALSE),
      method = !(plain_single(a$method) && is.character(a$method) &&
                   a$method %in% c("metropolis", "dirichlet")),
      n_iter = !whole_ok(a$n_iter, 0), burnin = !whole_ok(a$burnin),
      proposal_sd = !real_ok(a$proposal_sd, TRUE, 1e100),
      alpha = !real_ok(a$alpha, TRUE, 1e100), seed = !whole_ok(a$seed),
      shuffle_seed = !whole_ok(a$shuffle_seed), thin = !whole_ok(a$thin, 0),
      pointwise = !flag_ok(a$pointwise), align = !flag_ok(a$align)),
    vt_marginal_chain_new = c(
      y = !data_ok(a$y, TRUE), mu_init = !data_ok(a$mu_init, FALSE),
      start_weights = !data_ok(a$start_weights, FALSE),
      start_means = !data_ok(a$start_means, FALSE),
      start_sds = !data_ok(a$start_sds, FALSE),
      n_iter = !whole_ok(a$n_iter, 0),
      warmup = !whole_ok(a$warmup, 0, if (whole_ok(a$n_iter, 0)) a$n_iter else int_max),
      seed = !whole_ok(a$seed), thin = !whole_ok(a$thin, 0),
      pointwise = !flag_ok(a$pointwise), align = !flag_ok(a$align),
      mean_sd = !real_ok(a$mean_sd, TRUE, 1e100),
      precision_shape = !real_ok(a$precision_shape, TRUE, 1e100),
      precision_rate = !real_ok(a$precision_rate, TRUE, 1e100),
      sd_floor = !(real_ok(a$sd_floor, FALSE, 1e100) && a$sd_floor >= 0),
      alpha = !real_ok(a$alpha, TRUE, 1e100)),
    vt_chain_advance = c(iterations = !whole_ok(a$iterations, 0),
                         threads = !whole_ok(a$threads, 1)),
    vt_chain_extend = c(n_iter = !whole_ok(a$n_iter, 0)),
    vt_chain_restore = c(y = !data_ok(a$y, TRUE)),
    vt_chains_probs = , vt_chains_pool = c(perms = !whole_matrix_ok(a$perms)),
    vt_chains_agreement = c(probs = !double_matrix_ok(a$probs)),
    vt_group_summary = c(
      y = !data_ok(a$y, FALSE), probs = !double_matrix_ok(a$probs),
      center = !real_ok(a$center, FALSE), unit = !real_ok(a$unit, TRUE)),
    vt_em_mixture = c(
      x = !data_ok(a$x, FALSE),
      resp = !resp_ok(a$resp, a$x),
      var_floor = !real_ok(a$var_floor, TRUE),
      max_steps = !whole_ok(a$max_steps, 0),
      tolerance = !real_ok(a$tolerance, FALSE),
      min_size = !real_ok(a$min_size, FALSE)),
    vt_em_mixtures = c(
      x = !data_ok(a$x, FALSE),
      starts = !(is.list(a$starts) && !is.object(a$starts) &&
                   all(vapply(a$starts, resp_ok, TRUE, x = a$x))),
      var_floor = !real_ok(a$var_floor, TRUE),
      max_steps = !whole_ok(a$max_steps, 0),
      tolerance = !real_ok(a$tolerance, FALSE),
      min_size = !real_ok(a$min_size, FALSE),
      threads = !whole_ok(a$threads, 1)),
    vt_em_e_step = c(
      x = !data_ok(a$x, FALSE), weights = !data_ok(a$weights, FALSE),
      means = !(data_ok(a$means, FALSE) && length(a$means) == length(a$weights)),
      vars = !(data_ok(a$vars, FALSE) && length(a$vars) == length(a$weights))),
    logical())
  names(bad)[bad]
}

# ---- What a returned value must be -------------------------------------------

in_unit <- function(x) all(is.na(x) | (x >= 0 & x <= 1))

# An EM run from responsibilities `resp`: probabilities, or NaN for a
# value no component can hold; parameters NA only when the run made no
# step.
em_run_ok <- function(res, resp, var_floor) {
  is.list(res) &&
    identical(names(res), c("weights", "means", "vars", "resp", "loglik", "stop")) &&
    res$stop %in% c("converged", "max_steps", "empty", "not_finite") &&
    identical(dim(res$resp), dim(resp)) && length(res$weights) == ncol(resp) &&
    (all(is.na(c(res$weights, res$means, res$vars))) ||
       in_unit(res$weights) && all(res$vars >= var_floor) &&
       in_unit(res$resp) && res$loglik < Inf)
}

# NULL when `res` is a sane value of the routine's kind, else a reason.
check_chain_value <- function(fun, res, args) {
  is_chain <- function(x) {
    typeof(x) == "externalptr" && identical(class(x), "vantorel_chain")
  }
  ok <- switch(fun,
    vt_chain_new = , vt_marginal_chain_new = , vt_chain_restore = is_chain(res),
    vt_chain_advance = {
      is.integer(res) && length(res) == length(args$chains) &&
        all(res >= 0L & res <= args$iterations)
    },
    vt_chain_result = if (identical(names(res), marginal_result_names)) {
      in_unit(res$probabilities) && in_unit(res$weights) &&
        all(is.na(res$sds) | res$sds > 0) && res$kept >= 0L &&
        in_unit(res$acceptance) && in_unit(res$hmc_acceptance) &&
        all(is.na(res$notes$component) | res$notes$component >= 1L &
              res$notes$component <= length(res$means))
    } else is.list(res) &&
      (identical(names(res), fuzz_result_names$mh) ||
       identical(names(res), fuzz_result_names$dirichlet)) &&
      in_unit(res$z_probs) && in_unit(res$mean_acceptance) &&
      all(res$assigned_group >= 1L & res$assigned_group <= res$n_components) &&
      (res$method == "metropolis" ||
         in_unit(res$posterior_weights) && in_unit(res$assignment_confidence) &&
         all(is.na(res$posterior_sds) | res$posterior_sds >= 0)),
    vt_chain_records = is.list(res) &&
      identical(names(res), chain_records_names) &&
      identical(names(res$trace), chain_trace_names) &&
      res$done >= 0L && res$done <= max(res$n_iter, 0L) &&
      !is.na(res$reorderings) && res$reorderings >= 0L &&
      all(res$trace$non_empty >= 1L & res$trace$non_empty <= ncol(res$trace$means)) &&
      in_unit(res$trace$weights) && all(res$trace$sds > 0) &&
      res$pointwise$draws %in% c(0L, length(res$trace$iteration)),
    vt_chain_export = , vt_chain_export_free = is.list(res) &&
      identical(names(res), state_field_names(res$method)),
    vt_chain_notes = is.list(res) &&
      identical(names(res), c("component", "what")) &&
      is.integer(res$component) && is.character(res$what) &&
      length(res$component) == length(res$what),
    vt_chain_extend = is.null(res),
    vt_chain_progress = is.list(res) && identical(names(res), c("done", "n_iter")) &&
      is.integer(res$done) && length(res$done) == length(args$chains) &&
      all(res$done >= 0L & res$done <= res$n_iter),
    vt_chain_state_layout = is.list(res) &&
      identical(names(res), c("format", "fields", "invariants")) &&
      is.data.frame(res$fields) && all(res$invariants$field %in% res$fields$name),
    vt_chains_probs = is.double(res) && is.matrix(res) && in_unit(res),
    vt_chains_agreement = is.double(res) && length(dim(res)) == 3L &&
      dim(res)[1L] == dim(res)[2L] && dim(res)[3L] == length(args$chains),
    vt_chains_pool = is.list(res) && identical(names(res), chain_pool_names) &&
      length(res$traces) == length(args$chains),
    vt_group_summary = is.list(res) &&
      identical(names(res), group_summary_names) &&
      length(res$group) == length(args$y),
    vt_em_mixture = em_run_ok(res, args$resp, args$var_floor),
    vt_em_mixtures = is.list(res) && length(res) == length(args$starts) &&
      all(mapply(em_run_ok, res, args$starts, MoreArgs = list(var_floor = args$var_floor))),
    vt_em_e_step = is.list(res) && identical(names(res), c("resp", "loglik")) &&
      identical(dim(res$resp), c(length(args$x), length(args$weights))) &&
      all(is.nan(res$resp) | (res$resp >= 0 & res$resp <= 1)) &&
      !isTRUE(res$loglik == Inf))
  if (isTRUE(ok)) NULL else paste(fun, "returned an unexpected value")
}

# The state a restore accepted, exported again, is the state given: no
# value was changed on the way (a whole number given as a double comes back
# an integer).
same_state <- function(exported, given) {
  if (!setequal(names(exported), names(given))) return(FALSE)
  all(vapply(names(exported), function(name) {
    a <- exported[[name]]
    b <- given[[name]]
    if (is.character(a) || is.character(b)) return(identical(a, b))
    identical(dim(a), dim(b)) &&
      identical(as.vector(as.double(a)), as.vector(as.double(b)))
  }, TRUE))
}

# Why a failed call's error is not what the routines raise, or NULL.
check_chain_error <- function(e, args) {
  if (!inherits(e, "vantorel_error")) {
    return(paste("an error without Vantorel's classes:", conditionMessage(e)))
  }
  if (inherits(e, "vantorel_error_state")) {
    known <- c("", state_field_names(), names(args$state))
    if (!is.character(e$field) || length(e$field) != 1L || !e$field %in% known) {
      return(paste("a state error that names no field:", conditionMessage(e)))
    }
  }
  NULL
}

# Runs a chain case's calls in this process.  A call whose input is the
# value of a call that failed is not made.  Returns the problems found
# (NULL when none) and how many calls returned and failed.
fuzz_chain_call <- function(case) {
  pool <- new.env()
  values <- list()
  problems <- character()
  returned <- failed <- 0L
  for (i in seq_along(case$steps)) {
    step <- case$steps[[i]]
    needs <- Filter(function(a) inherits(a, "fuzz_step"),
                    c(step$args, step$args$chains))
    if (any(vapply(needs, function(a) is.null(values[[a$step]]), TRUE))) {
      values[i] <- list(NULL)
      next
    }
    if (exists("original", envir = pool)) rm("original", envir = pool)
    args <- tryCatch(materialize(step$args, pool, values),
                     error = function(e) e)
    if (inherits(args, "error")) {
      problems <- c(problems, sprintf("call %d: setting up its arguments failed: %s",
                                      i, conditionMessage(args)))
      values[i] <- list(NULL)
      next
    }
    original <- get0("original", envir = pool, inherits = FALSE)
    copy <- without_pointers(unserialize(serialize(args, NULL)))
    seed_before <- get(".Random.seed", globalenv())
    res <- tryCatch(
      withCallingHandlers(do.call(chain_fun(step$fun), args, quote = TRUE),
                          warning = function(w) invokeRestart("muffleWarning")),
      error = function(e) e)
    faults <- strict_faults(step$fun, args)
    # An unchanged export on its own data, or the export of a live chain.
    must_return <- isTRUE(step$must_return) ||
      (!is.null(original) && identical(args$state, original$state) &&
         identical(args$y, original$y))
    if (inherits(res, "error")) {
      failed <- failed + 1L
      values[i] <- list(NULL)
      problems <- c(problems,
                    if (must_return) sprintf("call %d refused a state it must restore: %s",
                                             i, conditionMessage(res)),
                    sprintf("call %d failed with %s", i, check_chain_error(res, args)))
    } else {
      returned <- returned + 1L
      problems <- c(problems, check_chain_value(step$fun, res, args),
                    if (length(faults)) sprintf(
                      "call %d returned although its %s should not convert",
                      i, paste(faults, collapse = ", ")))
      if (step$fun == "vt_chain_restore" && is.list(args$state) &&
          !same_state(chain_fun("vt_chain_export")(res), args$state)) {
        problems <- c(problems, sprintf(
          "call %d accepted a state that it exports changed", i))
      }
      values[i] <- list(res)
    }
    if (!identical(get(".Random.seed", globalenv()), seed_before)) {
      problems <- c(problems, sprintf("call %d changed R's random-number state", i))
    }
    if (!same_objects(without_pointers(args), copy)) {
      problems <- c(problems, sprintf("call %d changed the caller's arguments", i))
    }
  }
  list(problem = if (length(problems)) paste(problems, collapse = "; "),
       returned = returned, failed = failed)
}

# ---------------------------------------------------------------------------
# Describing a case

fuzz_show <- function(x) {
  if (inherits(x, "fuzz_step")) {
    return(sprintf("<value of call %d>", x$step))
  }
  if (inherits(x, "fuzz_chain")) {
    r <- x$recipe
    return(switch(x$kind,
      live = sprintf("<chain #%s: %s>", x$id, show_recipe(r)),
      same = sprintf("<chain #%s again>", x$id),
      dead = sprintf("<saved and read chain: %s>", show_recipe(r)),
      garbage = fuzz_show(x$value),
      sprintf("<%s>", gsub("_", " ", x$kind))))
  }
  if (inherits(x, "fuzz_state")) {
    ops <- vapply(x$ops, function(op) {
      extra <- op[setdiff(names(op), c("op", "target", "from", "keys"))]
      paste0(op$op, " ", paste(op$target, collapse = "$"),
             if (length(extra)) paste0(" ", fuzz_show(extra)),
             if (!is.null(op$from)) paste0(" from ", show_recipe(op$from)))
    }, "")
    return(sprintf("<state of %s%s>", show_recipe(x$recipe),
                   if (length(ops)) paste0(", then: ", paste(ops, collapse = "; "))
                   else ""))
  }
  if (is.list(x) && !is.data.frame(x)) {
    inner <- vapply(x, fuzz_show, "")
    return(paste0("list(", paste0(ifelse(nzchar(names(x) %||% ""),
                                         paste0(names(x), " = "), ""),
                                  inner, collapse = ", "), ")"))
  }
  s <- paste(deparse(x, control = c("keepNA", "keepInteger", "niceNames",
                                    "showAttributes", "digits17")),
             collapse = " ")
  if (is.language(x)) s <- sprintf("quote(%s)", s)
  if (nchar(s) > 300) paste(substr(s, 1, 300), "...") else s
}

`%||%` <- function(a, b) if (is.null(a)) b else a

show_recipe <- function(r) {
  if (is.null(r)) return("")
  sprintf("vt_chain_new(y = %s, mu_init = %s, \"%s\", %d, %d, %s, %s, %d, %d, %d, %s, %s) run %d",
          fuzz_show(r$y), fuzz_show(r$mu_init), r$method, r$n_iter, r$burnin,
          format(r$proposal_sd, digits = 17), format(r$alpha, digits = 17),
          r$seed, r$shuffle_seed, r$thin, r$pointwise, r$align, r$run)
}

fuzz_chain_describe <- function(case) {
  paste(vapply(seq_along(case$steps), function(i) {
    s <- case$steps[[i]]
    sprintf("[%d] %s(%s)", i, s$fun,
            paste(names(s$args), vapply(s$args, fuzz_show, ""), sep = " = ",
                  collapse = ", "))
  }, ""), collapse = "\n  ")
}

# Which routines were called first, and which chain kinds and state
# changes reached them.
fuzz_chain_coverage <- function(cases) {
  first <- vapply(cases, function(c) c$steps[[1]]$fun, "")
  kinds <- unlist(lapply(cases, function(c) {
    a <- c$steps[[1]]$args
    unlist(lapply(c(list(a$chain), if (is.list(a$chains)) a$chains
                    else list(a$chains)),
                  function(p) if (inherits(p, "fuzz_chain")) p$kind))
  }))
  ops <- unlist(lapply(cases, function(c) {
    st <- c$steps[[1]]$args$state
    if (inherits(st, "fuzz_state")) vapply(st$ops, function(o) o$op, "")
  }))
  targets <- unlist(lapply(cases, function(c) {
    unlist(lapply(c$steps, function(step) {
      st <- step$args$state
      if (inherits(st, "fuzz_state")) {
        unlist(lapply(st$ops, function(o) o$target))
      }
    }))
  }))
  list(routines = table(factor(first, chain_routines)),
       pointers = table(factor(kinds, chain_pointer_kinds)),
       ops = table(factor(ops, chain_mangle_ops)),
       fields = table(factor(targets, state_field_names())),
       calls = sum(lengths(lapply(cases, `[[`, "steps"))))
}

# ---------------------------------------------------------------------------
# Fit cases: continue_fit() on fits that are finished or interrupted, and
# edited.

# A small fit: its data, fit_mixture()'s arguments, and whether it is
# interrupted after its first chunk.
draw_fit_recipe <- function() {
  n_iter <- pick(list(40L, 60L, 90L))
  list(n = pick(list(12L, 20L, 40L)), data_seed = sample.int(1000L, 1L),
       k = sample(1:3, 1L, prob = c(0.15, 0.6, 0.25)),
       method = pick(c("dirichlet", "metropolis", "marginal")), n_iter = n_iter,
       burnin = n_iter %/% 4L, thin = pick(list(1L, 2L, 3L)),
       chains = sample(1:3, 1L, prob = c(0.2, 0.5, 0.3)),
       seed = sample.int(1000L, 1L), interrupted = runif(1) < 0.5)
}

# The records of a fit an edit may change, as paths into the fit.
fit_records <- list(
  c("chains", "done"), c("settings", "n_iter"), c("settings", "burnin"),
  c("settings", "thin"), c("settings", "alpha"), c("settings", "proposal_sd"),
  c("settings", "center"), c("settings", "unit"), c("settings", "chains"),
  c("settings", "seed"), "method", "mu_init", "y", "k", "interrupted",
  c("chains", "seed"), c("chains", "shuffle_seed"), c("chains", "state"),
  c("chains", "reorderings"), c("settings", "prior"),
  c("settings", "prior", "mean_sd"), c("settings", "prior", "alpha"),
  "settings", "chains", "call")

draw_fit_op <- function() {
  switch(sample.int(4L, 1L, prob = c(0.45, 0.35, 0.1, 0.1)),
         list(op = "record", target = pick(fit_records),
              change = pick(list(list(by = 1), list(by = -1), list(by = 0.5),
                                 list(value = pick(odd_state_values)),
                                 list(value = NULL), list(first = TRUE)))),
         list(op = "state", chain = sample.int(3L, 1L), change = draw_op()),
         list(op = "graft", chain = sample.int(3L, 1L), from = draw_fit_recipe(),
              from_chain = sample.int(3L, 1L)),
         list(op = "reorder", keys = runif(3)))
}

draw_fit_case <- function() {
  recipe <- draw_fit_recipe()
  n_ops <- sample(0:3, 1L, prob = c(0.3, 0.45, 0.15, 0.1))
  n_iter <- switch(sample.int(4L, 1L, prob = c(0.55, 0.3, 0.05, 0.1)),
                   NULL, recipe$n_iter + pick(list(0L, 1L, 7L, 50L)),
                   recipe$n_iter - 1L, pick(odd_counts))
  cores <- if (runif(1) < 0.7) NULL else pick(list(1L, 2L, 0L, 1.5, NA, "2"))
  list(routine = "fit", expect = "any", recipe = recipe,
       ops = lapply(seq_len(n_ops), function(i) draw_fit_op()),
       n_iter = n_iter, cores = cores)
}

fuzz_fit_generate <- function(n_cases, seed) {
  old <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv())
  on.exit(if (is.null(old)) rm(".Random.seed", envir = globalenv())
          else assign(".Random.seed", old, envir = globalenv()))
  set.seed(seed)
  lapply(seq_len(n_cases), function(i) draw_fit_case())
}

# The child's fits, made once per recipe.
fit_cache <- new.env()

recipe_fit <- function(r) {
  key <- paste(deparse(r), collapse = "")
  fit <- get0(key, envir = fit_cache, inherits = FALSE)
  if (!is.null(fit)) return(fit)
  old <- options(vantorel.chunk = 20L,
                 vantorel.interrupt_after = if (r$interrupted) 1L)
  on.exit(options(old))
  set.seed(r$data_seed)
  y <- round(c(rnorm(r$n %/% 2L, -2), rnorm(r$n - r$n %/% 2L, 2)), 3)
  fit <- suppressWarnings(suppressMessages(Vantorel::fit_mixture(
    y, k = r$k, method = r$method, n_iter = r$n_iter, burnin = r$burnin,
    thin = r$thin, chains = r$chains, seed = r$seed, cores = 1)))
  assign(key, fit, envir = fit_cache)
  fit
}

apply_fit_op <- function(fit, op) {
  states <- fit$chains$state
  switch(op$op,
         record = {
           old <- path_get(fit, op$target)
           ch <- op$change
           new <- if (!is.null(ch$by)) {
             if (!is.numeric(old)) return(fit)
             old + ch$by
           } else if (isTRUE(ch$first)) {
             if (!length(old)) return(fit)
             old[1]
           } else ch$value
           if (is.null(new)) path_drop(fit, op$target)
           else path_set(fit, op$target, new)
         },
         state = {
           if (op$chain > length(states)) return(fit)
           fit$chains$state[[op$chain]] <- apply_op(states[[op$chain]], op$change)
           fit
         },
         graft = {
           other <- recipe_fit(op$from)$chains$state
           if (op$chain > length(states) || op$from_chain > length(other)) return(fit)
           fit$chains$state[[op$chain]] <- other[[op$from_chain]]
           fit
         },
         reorder = {
           fit$chains$state <- states[order(rep_len(op$keys, length(states)))]
           fit
         })
}

# Runs a fit case in this process: NULL when continue_fit() behaved, else
# the reason.  It must return a fit whose chains ran all their planned
# iterations, as its states say, or refuse with a classed error; an
# unedited fit with a usable n_iter and cores must be continued.
fuzz_fit_call <- function(case) {
  base <- recipe_fit(case$recipe)
  fit <- base
  for (op in case$ops) fit <- tryCatch(apply_fit_op(fit, op), error = function(e) fit)
  plan <- base$settings$n_iter
  finished <- base$chains$done[1] >= plan
  n_iter_ok <- if (is.null(case$n_iter)) !finished else
    whole_ok(case$n_iter, if (finished) plan + 1 else plan,
             floor(1431655765 / base$k))
  cores_ok <- is.null(case$cores) || whole_ok(case$cores, 1, 1024)
  must_return <- identical(fit, base) && n_iter_ok && cores_ok
  seed_before <- get(".Random.seed", globalenv())
  res <- tryCatch(
    withCallingHandlers(
      Vantorel::continue_fit(fit, n_iter = case$n_iter, cores = case$cores),
      warning = function(w) invokeRestart("muffleWarning"),
      message = function(m) invokeRestart("muffleMessage")),
    error = function(e) e)
  problems <- if (!identical(get(".Random.seed", globalenv()), seed_before))
    "continue_fit() changed R's random-number state"
  if (inherits(res, "error")) {
    problems <- c(problems,
                  if (!inherits(res, "vantorel_error"))
                    paste("an error without Vantorel's classes:", conditionMessage(res)),
                  if (must_return)
                    paste("an unedited fit was refused:", conditionMessage(res)))
    return(list(problem = if (length(problems)) paste(problems, collapse = "; "),
                returned = 0L, failed = 1L))
  }
  states <- res$chains$state
  want <- res$settings$n_iter
  kept <- max(0, want - max(res$settings$burnin, 0))
  ok <- inherits(res, "vantorel_fit") && identical(res$interrupted, FALSE) &&
    length(states) == res$settings$chains &&
    all(vapply(states, function(s) identical(s$done, want) &&
                 identical(s$n_iter, want), TRUE)) &&
    identical(res$chains$done, rep(want, length(states))) &&
    dim(res$draws)[1] == ceiling(kept / res$settings$thin) &&
    (is.null(case$n_iter) || identical(want, as.integer(case$n_iter)))
  if (!ok) problems <- c(problems, "continue_fit() returned a fit whose chains did not run its iterations")
  list(problem = if (length(problems)) paste(problems, collapse = "; "),
       returned = 1L, failed = 0L)
}

fuzz_fit_describe <- function(case) {
  r <- case$recipe
  ops <- vapply(case$ops, function(op) switch(op$op,
    record = paste0("set fit$", paste(op$target, collapse = "$"), " ",
                    fuzz_show(op$change)),
    state = paste0("state of chain ", op$chain, ": ", fuzz_show(
      state_placeholder(NULL, list(op$change)))),
    graft = paste0("state of chain ", op$chain, " from chain ", op$from_chain,
                   " of another fit"),
    reorder = "states reordered"), "")
  sprintf(paste("continue_fit(<fit_mixture(y of %d from seed %d, k = %d, \"%s\",",
                "n_iter = %d, burnin = %d, thin = %d, chains = %d, seed = %d)%s>%s,",
                "n_iter = %s, cores = %s)"),
          r$n, r$data_seed, r$k, r$method, r$n_iter, r$burnin, r$thin,
          r$chains, r$seed, if (r$interrupted) ", interrupted" else "",
          if (length(ops)) paste0(" then: ", paste(ops, collapse = "; ")) else "",
          fuzz_show(case$n_iter), fuzz_show(case$cores))
}

fuzz_fit_coverage <- function(cases) {
  ops <- unlist(lapply(cases, function(c) vapply(c$ops, function(o) o$op, "")))
  list(ops = table(factor(ops, c("record", "state", "graft", "reorder"))),
       interrupted = sum(vapply(cases, function(c) c$recipe$interrupted, TRUE)),
       unedited = sum(lengths(lapply(cases, `[[`, "ops")) == 0L))
}
