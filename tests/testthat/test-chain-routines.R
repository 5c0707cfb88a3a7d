# The chain routines seen from R: a chain advanced in any split is the same
# chain, its results have the samplers' layout, its exported state survives
# saveRDS and another R process, it refuses what is not a live chain or a
# fitting state (naming the field), its arguments are converted strictly,
# its plan can be raised, and its records follow the thinning and the
# alignment.

chain_new <- Vantorel:::vt_chain_new
chain_advance <- Vantorel:::vt_chain_advance
chain_result <- Vantorel:::vt_chain_result
chain_records <- Vantorel:::vt_chain_records
chain_notes <- Vantorel:::vt_chain_notes
chain_export <- Vantorel:::vt_chain_export
chain_export_free <- Vantorel:::vt_chain_export_free
chain_restore <- Vantorel:::vt_chain_restore
chain_extend <- Vantorel:::vt_chain_extend
chain_progress <- Vantorel:::vt_chain_progress

# Three overlapping groups, so labels move and the components swap places:
# with the defaults below both samplers reorder their components after the
# first kept iteration.
y_fix <- c(-3.1, -2.4, -2.2, -1.9, -1.2, -0.8, -0.3, 0.1, 0.4, 0.6, 1.1, 1.3,
           1.8, 2.2, 2.5, 3.0, 3.4, 4.1)

new_chain <- function(method = "metropolis", y = y_fix, mu_init = c(1, -2, 3),
                      n_iter = 30L, burnin = 10L, proposal_sd = 1,
                      alpha = 1, seed = 6L, shuffle_seed = 4L, thin = 2L,
                      pointwise = TRUE, align = TRUE) {
  chain_new(y, mu_init, method, n_iter, burnin, proposal_sd, alpha, seed,
            shuffle_seed, thin, pointwise, align)
}

advance <- function(chain, iterations) {
  chain_advance(list(chain), iterations, 1L)
}

# A chain that has run `done` of its iterations.
ran <- function(done, ...) {
  chain <- new_chain(...)
  advance(chain, done)
  chain
}

methods <- c("metropolis", "dirichlet")

test_that("a chain advanced in chunks is the chain advanced at once", {
  splits <- list(30L, c(1L, 29L), c(10L, 20L), c(9L, 2L, 19L),
                 c(11L, 0L, 19L), rep(5L, 6), c(25L, 100L))
  for (method in methods) {
    whole <- ran(30L, method)
    for (split in splits) {
      info <- paste(method, paste(split, collapse = "+"))
      chain <- new_chain(method)
      done <- 0L
      for (chunk in split) {
        run <- advance(chain, chunk)
        expect_identical(run, min(chunk, 30L - done), info = info)
        done <- done + run
      }
      expect_identical(chain_result(chain), chain_result(whole), info = info)
      expect_identical(chain_records(chain), chain_records(whole), info = info)
      expect_identical(chain_export(chain), chain_export(whole), info = info)
    }
    # Part way, too: 17 iterations in two chunks are 17 at once.
    part <- ran(12L, method)
    advance(part, 5L)
    expect_identical(chain_result(part), chain_result(ran(17L, method)))
  }
})

test_that("chains advanced on two threads are the chains advanced one by one", {
  seeds <- c(3L, 8L, 21L)
  for (method in methods) {
    alone <- lapply(seeds, function(s) ran(30L, method, seed = s))
    together <- lapply(seeds, function(s) new_chain(method, seed = s))
    expect_identical(chain_advance(together, 12L, 2L), rep(12L, 3))
    expect_identical(chain_advance(together, 100L, 2L), rep(18L, 3))
    expect_identical(lapply(together, chain_export),
                     lapply(alone, chain_export), info = method)
  }
})

# Type, attributes and dims of every element (not the values).
layout_of <- function(x) {
  lapply(x, function(e) list(typeof(e), attributes(e)))
}

test_that("a finished chain's result has the samplers' layout", {
  specified <- list(
    metropolis = function(a) Vantorel:::VT_MH_cpp(
      a$y, a$mu_init, a$n_iter, a$burnin, a$proposal_sd, a$seed),
    dirichlet = function(a) Vantorel:::VT_MH_dirichlet_cpp(
      a$y, a$mu_init, a$n_iter, a$burnin, a$proposal_sd, a$alpha, a$seed)
  )
  cases <- list(
    list(y = y_fix, mu_init = c(-2, 0, 2), n_iter = 30L, burnin = 10L),
    list(y = y_fix[1:9], mu_init = c(0, 1, 2), n_iter = 5L, burnin = 0L),
    list(y = as.double(1:6), mu_init = c(1, 5), n_iter = 12L, burnin = 12L),
    list(y = c(0.5, 2, 3.5), mu_init = 0, n_iter = 8L, burnin = -3L),
    list(y = y_fix, mu_init = 1, n_iter = 25L, burnin = 5L)
  )
  for (case in cases) {
    a <- c(case, proposal_sd = 0.4, alpha = 1.5, seed = 11L)
    for (method in methods) {
      info <- paste(method, length(a$y), length(a$mu_init), a$n_iter, a$burnin)
      chain <- new_chain(method, a$y, a$mu_init, a$n_iter, a$burnin,
                         a$proposal_sd, a$alpha, a$seed, thin = 0L,
                         pointwise = FALSE, align = FALSE)
      advance(chain, a$n_iter)
      r <- chain_result(chain)
      expected <- specified[[method]](a)
      expect_identical(layout_of(r), layout_of(expected), info = info)
      expect_identical(names(r), names(expected), info = info)
      expect_identical(r[c("n_iter", "burnin")], a[c("n_iter", "burnin")],
                       info = info)
      # With one component the initial labels are all the same whatever
      # the shuffle, so here the values must be identical too.
      if (length(a$mu_init) == 1L) expect_identical(r, expected, info = info)
    }
  }
})

test_that("an unfinished chain's result is that of a shorter run", {
  for (method in methods) {
    for (done in c(0L, 4L, 10L, 21L)) {
      r <- chain_result(ran(done, method))
      expect_identical(r$n_iter, done)
      expect_identical(r$burnin, 10L)
    }
  }
})

# Advances a chain restored from `state` to its end in a fresh R process.
continue_elsewhere <- function(y, state) {
  dir <- tempfile("chain")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  saveRDS(list(y = y, state = state), file.path(dir, "in.rds"))
  code <- c(
    "x <- readRDS(file.path(dir, 'in.rds'))",
    "chain <- Vantorel:::vt_chain_restore(x$y, x$state)",
    "Vantorel:::vt_chain_advance(list(chain), .Machine$integer.max, 1L)",
    "saveRDS(list(Vantorel:::vt_chain_result(chain),",
    "             Vantorel:::vt_chain_records(chain)),",
    "        file.path(dir, 'out.rds'))")
  writeLines(c(sprintf("dir <- %s", deparse(dir)), code),
             file.path(dir, "run.R"))
  libs <- unique(c(dirname(getNamespaceInfo("Vantorel", "path")), .libPaths()))
  status <- system2(file.path(R.home("bin"), "Rscript"),
                    c("--vanilla", shQuote(file.path(dir, "run.R"))),
                    env = c("R_TESTS=", paste0("R_LIBS=", paste(
                      libs, collapse = .Platform$path.sep))),
                    stdout = FALSE, stderr = FALSE)
  expect_identical(status, 0L)
  readRDS(file.path(dir, "out.rds"))
}

test_that("an exported state saved and restored goes on as the chain would", {
  for (method in methods) {
    for (align in c(FALSE, TRUE)) {
      whole <- ran(30L, method, align = align)
      for (stop_at in c(0L, 9L, 13L, 30L)) {
        info <- paste(method, align, stop_at)
        file <- tempfile(fileext = ".rds")
        saveRDS(chain_export(ran(stop_at, method, align = align)), file)
        chain <- chain_restore(y_fix, readRDS(file))
        unlink(file)
        expect_s3_class(chain, "vantorel_chain")
        expect_identical(advance(chain, 100L), 30L - stop_at, info = info)
        expect_identical(chain_result(chain), chain_result(whole), info = info)
        expect_identical(chain_records(chain), chain_records(whole),
                         info = info)
      }
    }
  }
})

test_that("an exported state goes on identically in another R process", {
  skip_on_cran()
  for (method in methods) {
    whole <- ran(30L, method)
    out <- continue_elsewhere(y_fix, chain_export(ran(13L, method)))
    expect_identical(out, list(chain_result(whole), chain_records(whole)),
                     info = method)
  }
})

test_that("a chain's plan can be raised: it is then the longer chain from the start", {
  for (method in methods) {
    longer <- ran(47L, method, n_iter = 47L)
    for (stop_at in c(0L, 13L, 30L)) {
      info <- paste(method, stop_at)
      chain <- ran(stop_at, method)
      expect_null(chain_extend(chain, 47L))
      expect_identical(chain_progress(list(chain)),
                       list(done = stop_at, n_iter = 47L))
      expect_identical(advance(chain, 100L), 47L - stop_at)
      expect_identical(chain_export(chain), chain_export(longer), info = info)
      # A restored chain, raised in two steps.
      restored <- chain_restore(y_fix, chain_export(ran(stop_at, method)))
      chain_extend(restored, 40)
      chain_extend(restored, 47L)
      advance(restored, 100L)
      expect_identical(chain_export(restored), chain_export(longer), info = info)
    }
    chain <- ran(30L, method)
    expect_error(chain_extend(chain, 29L),
                 "at least the chain's 30 planned iterations, not 29",
                 class = "vantorel_error_value")
    expect_identical(chain_progress(list(chain))$n_iter, 30L)
  }
  # 3 K (n_iter - burnin) doubles of a Dirichlet chain's parameter record
  # must fit 32-bit sizes, as when the chain is made.
  expect_error(chain_extend(ran(30L, "dirichlet"), .Machine$integer.max),
               "too many for a Dirichlet chain", class = "vantorel_error_value")
})

test_that("a chain freed with its export gives its state and is gone", {
  gone <- "no longer exists \\(a chain does not survive saving"
  for (method in methods) {
    chain <- ran(20L, method)
    state <- chain_export(chain)
    expect_identical(chain_export_free(chain), state, info = method)
    expect_error(chain_records(chain), gone, class = "vantorel_error_value")
    expect_error(chain_export_free(chain), gone, class = "vantorel_error_value")
    expect_error(chain_advance(list(chain), 5L, 1L), gone)
    # The state goes on as the chain would have.
    back <- chain_restore(y_fix, state)
    advance(back, 10L)
    expect_identical(chain_records(back), chain_records(ran(30L, method)),
                     info = method)
  }
})

test_that("what is not a live chain is refused, never followed", {
  no_chain <- "must be a Vantorel chain \\(an external pointer made by this"
  gone <- "no longer exists \\(a chain does not survive saving"
  file <- tempfile(fileext = ".rds")
  saveRDS(new_chain(), file)
  saved <- readRDS(file)
  unlink(file)
  cases <- list(
    list(chain = saved, error = gone),
    list(chain = unserialize(serialize(new_chain("dirichlet"), NULL)),
         error = gone),
    list(chain = new("externalptr"), error = no_chain),
    list(chain = structure(new("externalptr"), class = "vantorel_chain"),
         error = no_chain),
    list(chain = getNativeSymbolInfo("_Vantorel_VT_MH_cpp",
                                     "Vantorel")$address, error = no_chain),
    list(chain = list(new_chain()), error = no_chain),
    list(chain = NULL, error = no_chain),
    list(chain = 1, error = no_chain),
    list(chain = "chain", error = no_chain)
  )
  for (case in cases) {
    for (routine in list(chain_result, chain_notes, chain_records, chain_export,
                         chain_export_free,
                         function(ch) chain_extend(ch, 40L))) {
      expect_error(routine(case$chain), case$error, class = "vantorel_error")
    }
    # A refused chain anywhere in the list: no chain is advanced.
    live <- new_chain()
    expect_error(chain_advance(list(live, case$chain), 5L, 1L), case$error)
    expect_error(chain_advance(list(live, case$chain), 5L, 2L), case$error)
    expect_error(chain_progress(list(live, case$chain)), case$error)
    expect_identical(chain_records(live)$done, 0L)
  }
  expect_error(chain_advance(new_chain(), 5L, 1L),
               "`chains` must be a list of Vantorel chains",
               class = "vantorel_error_type")
  expect_identical(chain_advance(list(), 5L, 2L), integer())
})

test_that("the same chain twice in one advance is refused before any runs", {
  a <- new_chain()
  b <- new_chain("dirichlet")
  for (chains in list(list(a, a), list(b, a, b), list(a, b, a))) {
    for (threads in 1:2) {
      expect_error(chain_advance(chains, 5L, threads),
                   "`chains` holds the same chain twice",
                   class = "vantorel_error_value")
    }
  }
  expect_identical(chain_records(a)$done, 0L)
  expect_identical(chain_records(b)$done, 0L)
})

test_that("the chain routines convert their arguments strictly", {
  y <- y_fix
  live <- new_chain()
  cases <- list(
    # whole numbers: integers, or doubles without a fraction, in range
    list(quote(new_chain(n_iter = 30.5)), "value", "`n_iter` must be a whole number from 0 to 2147483647, not 30.5."),
    list(quote(new_chain(n_iter = NA_integer_)), "value", "`n_iter` must be a whole number from 0 to 2147483647, not NA."),
    list(quote(new_chain(n_iter = -1L)), "value", "not -1L."),
    list(quote(new_chain(seed = 2^31)), "value", "`seed` must be a whole number from -2147483647 to 2147483647, not 2147483648."),
    list(quote(new_chain(burnin = -2^31)), "value", "not -2147483648."),
    list(quote(new_chain(seed = Inf)), "value", "not Inf."),
    list(quote(new_chain(burnin = 1 + 0i)), "type", "not a complex value."),
    list(quote(new_chain(burnin = TRUE)), "type", "not TRUE."),
    list(quote(new_chain(thin = -1L)), "value", "`thin` must be a whole number from 0 to 2147483647, not -1L."),
    list(quote(new_chain(shuffle_seed = c(1L, 2L))), "type", "not an integer vector of length 2."),
    list(quote(chain_advance(list(live), 0.5, 1L)), "value", "`iterations` must be a whole number from 0 to 2147483647, not 0.5."),
    list(quote(chain_advance(list(live), -4L, 1L)), "value", "not -4L."),
    list(quote(chain_advance(list(live), 5L, NA)), "value", "`threads` must be a whole number from 1 to 2147483647, not NA."),
    list(quote(chain_advance(list(live), 5L, 0L)), "value", "not 0L."),
    list(quote(chain_advance(list(live), 5L, Inf)), "value", "not Inf."),
    list(quote(chain_advance(list(live), "5", 1L)), "type", "not \"5\"."),
    list(quote(chain_extend(live, 40.5)), "value", "`n_iter` must be a whole number"),
    # flags: TRUE or FALSE
    list(quote(new_chain(pointwise = NA)), "value", "`pointwise` must be TRUE or FALSE, not NA."),
    list(quote(new_chain(align = 1L)), "type", "`align` must be TRUE or FALSE, not 1L."),
    list(quote(new_chain(align = "TRUE")), "type", "not \"TRUE\"."),
    # reals: finite numbers, above 0 where they must be
    list(quote(new_chain(proposal_sd = 0)), "value", "`proposal_sd` must be a finite number above 0 and at most 1e+100, not 0."),
    list(quote(new_chain(alpha = NaN)), "value", "`alpha` must be a finite number above 0 and at most 1e+100, not NaN."),
    list(quote(new_chain(alpha = 1e101)), "value", "not 1e+101."),
    list(quote(new_chain(alpha = "1")), "type", "not \"1\"."),
    # data: double vectors of finite values; y with some spread
    list(quote(new_chain(y = 1:18)), "type", "`y` must be a double vector, not an integer vector of length 18."),
    list(quote(new_chain(y = factor(y_fix))), "type", "not a <factor> object of length 18."),
    list(quote(new_chain(y = y_fix + 0i)), "type", "not a complex vector of length 18."),
    list(quote(new_chain(y = matrix(y_fix))), "type", "not a double matrix with 18 rows and 1 column."),
    list(quote(new_chain(y = replace(y_fix, 3, NA))), "value", "`y` must hold finite values only, not NA at position 3."),
    list(quote(new_chain(y = rep(2, 5))), "value", "`y` must have a positive, finite standard deviation"),
    list(quote(new_chain(y = 2)), "value", "not 0."),
    list(quote(new_chain(y = numeric())), "value", "at least one value"),
    list(quote(new_chain(mu_init = c(0, Inf))), "value", "`mu_init` must hold finite values only, not Inf at position 2."),
    # data and means so far from unit scale that the fixed priors and
    # floors give 0 / 0 probabilities or overflowing sums
    list(quote(new_chain(y = y_fix * 1e-45)), "value", "`y` and `mu_init` are too far from unit scale for a chain (the standard deviation of y, 2.13e-45, is not from 1e-40 to 1e100)"),
    list(quote(new_chain(y = y_fix * 1e101, mu_init = c(0, 1, 2) * 1e101)), "value", "is not from 1e-40 to 1e100"),
    list(quote(new_chain(mu_init = c(0, 1, 1e45))), "value", "some |y - mu_init| is more than 1e40 standard deviations of y"),
    list(quote(chain_restore(1:18, chain_export(live))), "type", "`y` must be a double vector"),
    # the method, and a Dirichlet chain's burn-in
    list(quote(new_chain("gibbs")), "value", "`method` must be \"metropolis\" or \"dirichlet\", not \"gibbs\"."),
    list(quote(new_chain(NA_character_)), "value", "not NA."),
    list(quote(new_chain(c("metropolis", "dirichlet"))), "type", "not a character vector of length 2."),
    list(quote(new_chain("dirichlet", burnin = 31L)), "value", "`burnin` must be at most `n_iter` for a Dirichlet chain")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[3]], fixed = TRUE,
                 class = paste0("vantorel_error_", case[[2]]),
                 info = deparse(case[[1]]))
  }
  # Nothing was run on the live chain by the refused advances.
  expect_identical(chain_progress(list(live))$done, 0L)
  # What the routines take as it is: whole doubles, negative burn-in, a
  # seed of -(2^31 - 1), a thinning interval of 0.
  for (method in methods) {
    expect_s3_class(new_chain(method, n_iter = 30, seed = 1 - 2^31, thin = 0,
                              burnin = -3), "vantorel_chain")
  }
  expect_identical(chain_advance(list(live), 5, 1), 5L)
})

# An exported state after some iterations, changed by `change`.
changed_state <- function(change, method = "metropolis", align = TRUE) {
  change(chain_export(ran(13L, method, align = align)))
}

# The field a restore refuses (the condition's `field`), or "(accepted)".
refused_field <- function(y, state) {
  tryCatch({
    chain_restore(y, state)
    "(accepted)"
  }, vantorel_error_state = function(e) e$field)
}

test_that("a state that does not fit its data or its chain is refused by field", {
  refusals <- list(
    list(y = replace(y_fix, 7, 0.31), field = "data_key",
         error = "the state was taken from a chain on other data"),
    list(y = y_fix[-1], field = "z", error = "it must have 17 (one per observation)"),
    list(y = -y_fix, field = "data_key"),
    list(change = function(s) replace(s, "mu_init", list(s$mu_init + 1e-9)),
         field = "data_key"),
    list(change = function(s) replace(s, "data_key", "0123456789abcdef"),
         field = "data_key"),
    list(change = function(s) replace(s, "data_key", "key"), field = "data_key",
         error = "it must be 16 hexadecimal digits"),
    list(change = function(s) replace(s, "method", "gibbs"), field = "method",
         error = "chain state field `method` is \"gibbs\"; it must be \"metropolis\" or \"dirichlet\""),
    list(change = function(s) replace(s, "z", list(replace(s$z, 4, 0L))), field = "z",
         error = "chain state field `z` has 0 at position 4; it must be from 1 to 3 (the labels of a metropolis chain with 3 components)"),
    list(method = "dirichlet", change = function(s) replace(s, "z", list(replace(s$z, 2, 3L))),
         field = "z", error = "from 0 to 2 (the labels of a dirichlet chain"),
    list(change = function(s) replace(s, "z", list(replace(s$z, 5, 1.5))), field = "z",
         error = "has 1.5 at position 5; it must be a whole number from -2147483647 to 2147483647"),
    list(change = function(s) replace(s, "z_prob_sum", list(t(s$z_prob_sum))), field = "z_prob_sum",
         error = "is a matrix of 3 rows and 18 columns; it must be a matrix of 18 rows and 3 columns"),
    list(change = function(s) replace(s, "z_prob_sum", list(as.vector(s$z_prob_sum))),
         field = "z_prob_sum", error = "is a vector of 54 values"),
    list(change = function(s) replace(s, "mu", "a"), field = "mu",
         error = "chain state field `mu` is \"a\"; it must be a double vector"),
    list(change = function(s) replace(s, "mu", list(1:3)), field = "mu",
         error = "is an integer vector of length 3; it must be a double vector"),
    list(change = function(s) replace(s, "n_iter", list(1:2)), field = "n_iter",
         error = "has 2 values; it must be a single value"),
    list(change = function(s) replace(s, "done", 31L), field = "done",
         error = "chain state field `done` is 31; it must be from 0 to 30 (`n_iter`)"),
    list(change = function(s) replace(s, "done", -1L), field = "done"),
    list(change = function(s) replace(s, "done", 13.5), field = "done"),
    list(change = function(s) replace(s, "seed", 0.5), field = "seed"),
    list(change = function(s) replace(s, "burnin", Inf), field = "burnin"),
    list(change = function(s) replace(s, "thin", -2L), field = "thin"),
    list(change = function(s) replace(s, "thin", 0L), field = "trace_iteration"),
    list(change = function(s) replace(s, "pointwise", NA), field = "pointwise",
         error = "chain state field `pointwise` is NA; it must be TRUE or FALSE"),
    list(change = function(s) replace(s, "align", 1L), field = "align"),
    list(change = function(s) replace(s, "normal_has_cached", NA), field = "normal_has_cached"),
    list(change = function(s) replace(s, "pointwise", FALSE), field = "pointwise_draws"),
    list(change = function(s) replace(s, "rng_state", list(s$rng_state[-1])), field = "rng_state",
         error = "has 623 values; it must have 624"),
    list(change = function(s) replace(s, "rng_state", list(as.double(s$rng_state))),
         field = "rng_state"),
    list(change = function(s) replace(s, "rng_position", 625L), field = "rng_position"),
    list(change = function(s) replace(s, "order", list(c(0L, 0L, 2L))), field = "order",
         error = "has 0 twice; it must be a permutation of 0 to 2"),
    list(align = FALSE, change = function(s) replace(s, "order", list(c(1L, 0L, 2L))),
         field = "order", error = "a chain without alignment"),
    list(change = function(s) replace(s, "order", list(c(-1L, 0L, 1L))), field = "order"),
    list(change = function(s) replace(s, "reorderings", -1L), field = "reorderings"),
    list(change = function(s) replace(s, "reorderings", .Machine$integer.max), field = "reorderings"),
    list(change = function(s) replace(s, "pointwise_draws", 1L), field = "pointwise_draws"),
    list(change = function(s) replace(s, "trace_log_lik", list(s$trace_log_lik[-1])),
         field = "trace_log_lik"),
    list(change = function(s) replace(s, "trace_non_empty", list(s$trace_non_empty * 0L)),
         field = "trace_non_empty", error = "it must be from 1 to 3 (components)"),
    list(change = function(s) replace(s, "trace_weights", list(s$trace_weights / 2)),
         field = "trace_weights", error = "each draw's weights must sum to 1"),
    list(change = function(s) replace(s, "sigma", list(-s$sigma)), field = "sigma",
         error = "it must be above 0 and at most 1e200"),
    list(change = function(s) replace(s, "sigma", list(s$sigma * 0 + 0.15)), field = "sigma",
         error = "a metropolis chain's sds are the initial"),
    list(change = function(s) replace(s, "mu", list(s$mu * 1e45)), field = "mu",
         error = "beyond the reach of its prior"),
    list(change = function(s) replace(s, "proposal_sd", 1e200), field = "proposal_sd"),
    list(change = function(s) replace(s, "normal_cached", 1e3), field = "normal_cached"),
    list(change = function(s) replace(s, "mean_log_density", list(s$mean_log_density - 1e200)),
         field = "mean_log_density"),
    list(change = function(s) replace(s, "weights", list(s$weights + c(0.01, -0.01, 0))),
         field = "weights", error = "are (count + 5) / (n + 5 K) of its labels' counts"),
    list(change = function(s) replace(s, "weights", list(s$weights * 1.5)), field = "weights"),
    list(change = function(s) replace(s, "accept_count", list(s$accept_count + 14L)),
         field = "accept_count", error = "it must be from 0 to 13 (`done`)"),
    list(change = function(s) replace(s, "density_sum", list(-s$density_sum)), field = "density_sum"),
    list(method = "dirichlet", change = function(s) replace(s, "sum_mu", list(numeric())),
         field = "sum_mu", error = "has 0 values; it must have 3 (one per component)"),
    list(method = "dirichlet", change = function(s) replace(s, "sum_weight", list(s$sum_weight * 2)),
         field = "sum_weight"),
    list(method = "dirichlet", change = function(s) c(s, list(accept_count = c(0L, 0L, 0L))),
         field = "accept_count", error = "is not a field of a dirichlet chain's state"),
    list(change = function(s) c(s, list(trace = list())), field = "trace",
         error = "is not a field of a chain state"),
    list(change = function(s) c(s, s["mu"]), field = "mu", error = "appears more than once")
  )
  for (case in refusals) {
    method <- if (is.null(case$method)) "metropolis" else case$method
    align <- if (is.null(case$align)) TRUE else case$align
    y <- if (is.null(case$y)) y_fix else case$y
    change <- if (is.null(case$change)) identity else case$change
    state <- changed_state(change, method, align)
    info <- paste(case$field, deparse(case$change))
    expect_identical(refused_field(y, state), case$field, info = info)
    if (!is.null(case$error)) {
      expect_error(chain_restore(y, state), case$error, fixed = TRUE,
                   class = "vantorel_error_state", info = info)
    }
  }
  # The unchanged states are accepted.
  for (method in methods) {
    for (align in c(FALSE, TRUE)) {
      expect_identical(refused_field(y_fix, changed_state(identity, method, align)),
                       "(accepted)")
    }
  }
})

test_that("a state of another format is refused saying so", {
  state <- changed_state(identity, "dirichlet")
  for (format in list(2L, 4)) {
    expect_error(chain_restore(y_fix, replace(state, "format", list(format))),
                 "this version reads states of format 3 only",
                 class = "vantorel_error_state")
  }
  expect_identical(refused_field(y_fix, replace(state, "format", 2.5)), "format")
  # A state of the first format: its trace is one list, not six fields.
  old <- state[!startsWith(names(state), "trace_")]
  old$trace <- list(iteration = integer())
  old$format <- 1L
  expect_identical(refused_field(y_fix, old), "format")
})

test_that("a generator state that no seed can give is refused", {
  # With the top bit of word 1 and words 2..624 all zero the generator gives
  # only zeros from its next regeneration on, and the polar method's loop
  # for a normal draw would never end.
  degenerate <- list(integer(624), c(0x7fffffffL, integer(623)))
  for (method in methods) {
    for (words in degenerate) {
      state <- changed_state(function(s) replace(s, "rng_state", list(words)),
                             method)
      expect_error(chain_restore(y_fix, state), "is a generator state of zeros",
                   class = "vantorel_error_state")
    }
  }
})

test_that("a state missing any field, or not a named list, is refused", {
  for (method in methods) {
    state <- changed_state(identity, method)
    for (name in names(state)) {
      expect_error(chain_restore(y_fix, state[setdiff(names(state), name)]),
                   sprintf("chain state has no field `%s`", name),
                   fixed = TRUE, class = "vantorel_error_state")
    }
  }
  expect_identical(refused_field(y_fix, list()), "format")
  expect_identical(refused_field(y_fix, unname(state)), "")
  for (bad in list(NULL, 1:3, "state", structure(list(), class = "x"))) {
    expect_error(chain_restore(y_fix, bad), "`state` must be a chain state",
                 class = "vantorel_error_type")
  }
})

# Every field of the state's layout, given a value of another type or one
# more value, is refused by name: the layout routine lists what restore
# checks.
test_that("every field of the layout is checked by restore", {
  layout <- Vantorel:::vt_chain_state_layout()
  expect_identical(layout$format, 3L)
  for (method in methods) {
    state <- changed_state(identity, method)
    fields <- layout$fields[grepl(method, layout$fields$kinds), ]
    expect_identical(names(state), fields$name)
    for (i in seq_len(nrow(fields))) {
      name <- fields$name[i]
      other <- if (fields$type[i] == "text") 1 else "x"
      expect_identical(refused_field(y_fix, replace(state, name, list(other))),
                       name, info = paste(method, name))
      if (name != "mu_init") {
        longer <- replace(state, name, list(c(state[[name]], state[[name]][1])))
        expect_identical(refused_field(y_fix, longer), name,
                         info = paste(method, name, "longer"))
      }
    }
  }
  expect_true(all(layout$invariants$field %in% layout$fields$name))
})

test_that("the elements of a state are found by name, in any order", {
  whole <- ran(30L, "dirichlet")
  state <- chain_export(ran(13L, "dirichlet"))
  chain <- chain_restore(y_fix, rev(state))
  advance(chain, 100L)
  expect_identical(chain_records(chain), chain_records(whole))
})

test_that("the trace holds every thin-th kept iteration", {
  cases <- list(
    list(thin = 0L, burnin = 10L), list(thin = 1L, burnin = 10L),
    list(thin = 3L, burnin = 10L), list(thin = 7L, burnin = 0L),
    list(thin = 4L, burnin = -5L), list(thin = 50L, burnin = 10L),
    list(thin = 2L, burnin = 30L)
  )
  for (method in methods) {
    for (case in cases) {
      for (pointwise in c(FALSE, TRUE)) {
        info <- paste(method, case$thin, case$burnin, pointwise)
        rec <- chain_records(ran(30L, method, burnin = case$burnin,
                                 thin = case$thin, pointwise = pointwise))
        first <- max(case$burnin, 0L)
        expected <- if (case$thin == 0L || first >= 30L) integer()
                    else seq.int(first, 29L, by = case$thin)
        draws <- length(expected)
        tr <- rec$trace
        expect_identical(tr$iteration, expected, info = info)
        for (m in tr[c("weights", "means", "sds")]) {
          expect_identical(dim(m), c(draws, 3L), info = info)
        }
        expect_length(tr$log_lik, draws)
        expect_length(tr$non_empty, draws)
        expect_identical(rec$pointwise$draws,
                         if (pointwise) draws else 0L, info = info)
      }
    }
  }
})

# Per observation and recorded draw: log of the mixture density.
log_density_of <- function(y, trace) {
  vapply(seq_along(trace$iteration), function(d) {
    dens <- vapply(seq_len(ncol(trace$means)), function(k) {
      trace$weights[d, k] * dnorm(y, trace$means[d, k], trace$sds[d, k])
    }, numeric(length(y)))
    log(rowSums(dens))
  }, numeric(length(y)))
}

test_that("the pointwise sums are over the recorded draws", {
  for (method in methods) {
    rec <- chain_records(ran(30L, method, thin = 3L))
    lp <- log_density_of(y_fix, rec$trace)
    expect_identical(rec$pointwise$draws, ncol(lp))
    expect_equal(rec$trace$log_lik, colSums(lp), tolerance = 1e-12)
    pw <- rec$pointwise
    expect_equal(pw$log_mean_density, log(rowMeans(exp(lp))),
                 tolerance = 1e-12)
    expect_equal(pw$mean_log_density, rowMeans(lp), tolerance = 1e-12)
    expect_equal(pw$var_log_density, apply(lp, 1, var), tolerance = 1e-10)
  }
  # One draw has no variance.
  rec <- chain_records(ran(30L, thin = 50L))
  expect_identical(rec$pointwise$draws, 1L)
  expect_true(all(is.na(rec$pointwise$var_log_density)))
  # No draw, no sums.
  rec <- chain_records(ran(30L, thin = 0L))
  expect_identical(rec$pointwise$log_mean_density, numeric())
})

test_that("with alignment every recorded draw has its means in order", {
  for (method in methods) {
    chain <- ran(30L, method, thin = 1L)
    rec <- chain_records(chain)
    expect_gt(rec$reorderings, 0L)
    expect_false(any(apply(rec$trace$means, 1, is.unsorted)), info = method)
    if (method == "dirichlet") {
      expect_false(is.unsorted(chain_result(chain)$posterior_means))
    }
    # Without, the draws keep the chain's labels: the first is unsorted.
    rec <- chain_records(ran(30L, method, align = FALSE, thin = 1L))
    expect_true(is.unsorted(rec$trace$means[1, ]), info = method)
    expect_identical(rec$reorderings, 0L)
  }
})
