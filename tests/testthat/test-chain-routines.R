# The chain routines seen from R: a chain advanced in any split is the same
# chain, its results have the samplers' layout, its exported state survives
# saveRDS and another R process, it refuses what is not a live chain or a
# fitting state, and its records follow the thinning and the alignment.

chain_new <- Vantorel:::vt_chain_new
chain_advance <- Vantorel:::vt_chain_advance
chain_result <- Vantorel:::vt_chain_result
chain_records <- Vantorel:::vt_chain_records
chain_export <- Vantorel:::vt_chain_export
chain_restore <- Vantorel:::vt_chain_restore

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
                 c(11L, 0L, -4L, 19L), rep(5L, 6), c(25L, 100L))
  for (method in methods) {
    whole <- ran(30L, method)
    for (split in splits) {
      info <- paste(method, paste(split, collapse = "+"))
      chain <- new_chain(method)
      done <- 0L
      for (chunk in split) {
        run <- advance(chain, chunk)
        expect_identical(run, min(max(chunk, 0L), 30L - done), info = info)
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
    list(y = 1:6, mu_init = c(1, 5), n_iter = 12L, burnin = 12L),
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
    for (routine in list(chain_result, chain_records, chain_export)) {
      expect_error(routine(case$chain), case$error)
    }
    # A refused chain anywhere in the list: no chain is advanced.
    live <- new_chain()
    expect_error(chain_advance(list(live, case$chain), 5L, 1L), case$error)
    expect_error(chain_advance(list(live, case$chain), 5L, 2L), case$error)
    expect_identical(chain_records(live)$done, 0L)
  }
  expect_error(chain_advance(new_chain(), 5L, 1L), "cannot coerce")
  expect_identical(chain_advance(list(), 5L, 2L), integer())
})

test_that("the same chain twice in one advance is refused before any runs", {
  a <- new_chain()
  b <- new_chain("dirichlet")
  for (chains in list(list(a, a), list(b, a, b), list(a, b, a))) {
    for (threads in 1:2) {
      expect_error(chain_advance(chains, 5L, threads),
                   "`chains` holds the same chain twice")
    }
  }
  expect_identical(chain_records(a)$done, 0L)
  expect_identical(chain_records(b)$done, 0L)
})

test_that("chain arguments out of their domain are refused", {
  expect_error(new_chain("gibbs"),
               "`method` must be \"metropolis\" or \"dirichlet\", not \"gibbs\"")
  expect_error(new_chain(NA_character_), "not \"NA\"")
  expect_error(new_chain(c("metropolis", "dirichlet")),
               "Expecting a single string value")
  for (method in methods) {
    expect_error(new_chain(method, thin = -1L), "`thin` must be 0 or more")
    expect_s3_class(new_chain(method, thin = 0L), "vantorel_chain")
  }
})

# An exported state after some iterations, changed by `change`.
changed_state <- function(change, method = "metropolis", align = TRUE) {
  change(chain_export(ran(13L, method, align = align)))
}

test_that("a state that does not fit the data is refused", {
  fit <- "chain state does not fit: "
  other <- paste0(fit, "it was taken from a chain on other data")
  refusals <- list(
    list(y = replace(y_fix, 7, 0.31), error = other),
    list(y = y_fix[-1], error = other),
    list(y = c(y_fix, 5), error = other),
    list(y = -y_fix, error = other),
    list(change = function(s) replace(s, "mu_init", list(s$mu_init + 1e-9)),
         error = other),
    list(change = function(s) replace(s, "data_key", "0123456789abcdef"),
         error = other),
    list(change = function(s) replace(s, "format", 2L),
         error = "chain state has an unknown format"),
    list(change = function(s) replace(s, "method", "gibbs"),
         error = "chain state has an unknown method \"gibbs\""),
    list(change = function(s) {
      s$z[4] <- 0L
      s
    }, error = paste0(fit, "label 0 of observation 4 is outside 1..3")),
    list(change = function(s) {
      s$z[18] <- 4L
      s
    }, error = paste0(fit, "label 4 of observation 18 is outside 1..3")),
    list(method = "dirichlet", change = function(s) {
      s$z[1] <- -1L
      s
    }, error = paste0(fit, "label -1 of observation 1 is outside 0..2")),
    list(method = "dirichlet", change = function(s) {
      s$z[2] <- 3L
      s
    }, error = paste0(fit, "label 3 of observation 2 is outside 0..2")),
    list(change = function(s) replace(s, "z", list(s$z[-1])),
         error = paste0(fit, "z has 17 elements, expected 18")),
    list(change = function(s) replace(s, "z_prob_sum", list(t(s$z_prob_sum))),
         error = paste0(fit, "z_prob_sum is 3 x 18, expected 18 x 3")),
    list(change = function(s) {
      s$z_prob_sum <- s$z_prob_sum[, 1:2]
      s
    }, error = paste0(fit, "z_prob_sum is 18 x 2, expected 18 x 3")),
    list(change = function(s) {
      s$z_prob_sum <- as.vector(s$z_prob_sum)
      s
    }, error = "element \"z_prob_sum\" cannot be read: Not a matrix"),
    list(change = function(s) replace(s, "mu", "a"),
         error = "element \"mu\" cannot be read: Not compatible"),
    list(change = function(s) replace(s, "trace", 1),
         error = "chain state has no element \"iteration\""),
    list(change = function(s) replace(s, "n_iter", list(1:2)),
         error = "element \"n_iter\" must be a single value"),
    list(change = function(s) replace(s, "done", 31L),
         error = paste0(fit, "31 iterations done of 30")),
    list(change = function(s) replace(s, "done", -1L),
         error = paste0(fit, "-1 iterations done of 30")),
    list(change = function(s) replace(s, "thin", -2L),
         error = paste0(fit, "a negative thinning interval")),
    list(change = function(s) replace(s, "thin", 0L),
         error = paste0(fit, "a trace without thinning interval")),
    list(change = function(s) replace(s, "rng_state", list(s$rng_state[-1])),
         error = paste0(fit, "rng_state has 623 elements, expected 624")),
    list(change = function(s) replace(s, "rng_position", 625L),
         error = paste0(fit, "generator position 625")),
    list(change = function(s) replace(s, "order", list(c(0L, 0L, 2L))),
         error = paste0(fit, "order is not a permutation")),
    list(align = FALSE, change = function(s) replace(s, "order",
                                                     list(c(1L, 0L, 2L))),
         error = paste0(fit, "a component order without alignment")),
    list(change = function(s) replace(s, "order", list(c(-1L, 0L, 1L))),
         error = "chain state has a negative component order"),
    list(change = function(s) replace(s, "reorderings", -1L),
         error = paste0(fit, "a negative number of reorderings")),
    list(change = function(s) replace(s, "pointwise", FALSE),
         error = paste0(fit, "pointwise sums it does not keep")),
    list(change = function(s) replace(s, "pointwise_draws", 1L),
         error = paste0(fit, "pointwise sums over 1 draws for a trace of 2")),
    list(change = function(s) {
      s$trace$log_lik <- s$trace$log_lik[-1]
      s
    }, error = paste0(fit, "trace log-likelihood has 1 elements, expected 2")),
    list(method = "dirichlet", change = function(s) {
      s$sum_mu <- numeric()
      s
    }, error = paste0(fit, "sum_mu has 0 elements, expected 3")),
    list(change = function(s) replace(s, "accept_count", list(1)),
         error = paste0(fit, "accept_count has 1 elements, expected 3"))
  )
  for (case in refusals) {
    method <- if (is.null(case$method)) "metropolis" else case$method
    align <- if (is.null(case$align)) TRUE else case$align
    y <- if (is.null(case$y)) y_fix else case$y
    change <- if (is.null(case$change)) identity else case$change
    state <- changed_state(change, method, align)
    expect_error(chain_restore(y, state), case$error, fixed = TRUE,
                 info = deparse(case$change))
  }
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
      expect_error(chain_restore(y_fix, state), "chain state does not fit")
    }
  }
})

test_that("a state missing any element is refused with its name", {
  for (method in methods) {
    state <- changed_state(identity, method)
    for (name in names(state)) {
      expect_error(chain_restore(y_fix, state[setdiff(names(state), name)]),
                   sprintf("chain state has no element \"%s\"", name),
                   fixed = TRUE)
    }
    for (name in names(state$trace)) {
      state_cut <- state
      state_cut$trace[[name]] <- NULL
      expect_error(chain_restore(y_fix, state_cut),
                   sprintf("chain state has no element \"%s\"", name),
                   fixed = TRUE)
    }
    for (bad in list(NULL, list(), 1:3, "state", unname(state))) {
      expect_error(chain_restore(y_fix, bad),
                   "chain state has no element \"format\"", fixed = TRUE)
    }
  }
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
