test_that("the two routines come first, then only the chain, pooling and EM routines", {
  routines <- getDLLRegisteredRoutines("Vantorel")$.Call
  arity <- vapply(routines, function(r) r$numParameters, integer(1))
  expect_identical(arity[1:2], c(`_Vantorel_VT_MH_cpp` = 6L,
                                 `_Vantorel_VT_MH_dirichlet_cpp` = 7L))
  chain_routines <- c(vt_chain_new = 13L, vt_marginal_chain_new = 16L,
                      vt_chain_advance = 3L,
                      vt_chain_result = 1L, vt_chain_notes = 1L,
                      vt_chain_records = 1L, vt_chain_export = 1L,
                      vt_chain_export_free = 1L, vt_chain_restore = 2L,
                      vt_chain_extend = 2L, vt_chain_progress = 1L,
                      vt_chain_state_layout = 0L,
                      vt_chains_probs = 2L, vt_chains_agreement = 2L,
                      vt_chains_pool = 2L, vt_group_summary = 4L,
                      vt_em_mixture = 6L, vt_em_mixtures = 7L,
                      vt_em_e_step = 4L)
  names(chain_routines) <- paste0("_Vantorel_", names(chain_routines))
  expect_setequal(names(arity)[-(1:2)], names(chain_routines))
  expect_identical(arity[names(chain_routines)], chain_routines)
})

test_that("symbols are found through the registration only", {
  dll <- getLoadedDLLs()[["Vantorel"]]
  expect_false(dll[["dynamicLookup"]])
  # In the shared library but not registered: not reachable from R.
  expect_false(is.loaded("R_init_Vantorel", PACKAGE = "Vantorel"))
  expect_true(is.loaded("_Vantorel_vt_chain_new", PACKAGE = "Vantorel"))
})

# Calls a routine with a named argument list, after replacing some of them.
call_routine <- function(routine, args, ...) {
  args[names(list(...))] <- list(...)
  do.call(.Call, c(list(routine), unname(args), PACKAGE = "Vantorel"))
}

mh_args <- list(y = c(0.1, 2.3, -1.2, 4.0, 3.3, 0.7), mu_init = c(0, 3),
                n_iter = 20L, burnin = 5L, proposal_sd = 0.5, seed = 11L)
dirichlet_args <- append(mh_args, list(alpha = 1), after = 5)

routines <- list(
  metropolis = list(name = "_Vantorel_VT_MH_cpp", args = mh_args),
  dirichlet = list(name = "_Vantorel_VT_MH_dirichlet_cpp",
                   args = dirichlet_args)
)

not_compatible <- function(type, target) {
  sprintf("Not compatible with requested type: [type=%s; target=%s].",
          type, target)
}
single_value <- function(extent) {
  sprintf("Expecting a single value: [extent=%d].", extent)
}

test_that("every argument is refused with the conversion's own message", {
  target <- c(y = "double", mu_init = "double", n_iter = "integer",
              burnin = "integer", proposal_sd = "double", alpha = "double",
              seed = "integer")
  vectors <- c("y", "mu_init")
  for (routine in routines) {
    for (arg in names(routine$args)) {
      cases <- list(
        list(value = "1", message = not_compatible("character", target[[arg]])),
        list(value = list(1), message = not_compatible("list", target[[arg]]))
      )
      if (!arg %in% vectors) {
        cases <- c(cases, list(
          list(value = c(1, 2), message = single_value(2)),
          list(value = numeric(0), message = single_value(0)),
          list(value = NULL, message = single_value(0)),
          list(value = c("a", "b"), message = single_value(2))
        ))
      }
      for (case in cases) {
        args <- routine$args
        args[arg] <- list(case$value)
        expect_error(call_routine(routine$name, args), case$message,
                     fixed = TRUE, info = paste(routine$name, arg))
      }
    }
  }
})

# The arguments are converted in argument order, so with several bad ones
# the first one's error is raised.
test_that("y is converted before mu_init, and both before the scalars", {
  for (routine in routines) {
    expect_error(
      call_routine(routine$name, routine$args, y = "a", mu_init = list(),
                   n_iter = 1:2),
      not_compatible("character", "double"), fixed = TRUE)
    expect_error(
      call_routine(routine$name, routine$args, mu_init = list(), n_iter = 1:2),
      not_compatible("list", "double"), fixed = TRUE)
  }
})

test_that("the scalars are converted in argument order: the first bad one wins", {
  # A bad value for each scalar, each with a message of its own.
  bad <- list(
    n_iter = list(value = "a", message = not_compatible("character", "integer")),
    burnin = list(value = 1:2, message = single_value(2)),
    proposal_sd = list(value = list(1), message = not_compatible("list", "double")),
    alpha = list(value = 1:3, message = single_value(3)),
    seed = list(value = NULL, message = single_value(0))
  )
  for (routine in routines) {
    scalars <- intersect(names(routine$args), names(bad))
    # Every non-empty set of bad scalars, with the first in argument order.
    sets <- unlist(lapply(seq_along(scalars), function(m) {
      combn(scalars, m, simplify = FALSE)
    }), recursive = FALSE)
    for (set in sets) {
      args <- routine$args
      for (arg in set) args[arg] <- list(bad[[arg]]$value)
      expect_error(call_routine(routine$name, args), bad[[set[1]]]$message,
                   fixed = TRUE,
                   info = paste(routine$name, paste(set, collapse = ", ")))
    }
  }
})

test_that("logical, integer, complex and raw values are coerced", {
  for (routine in routines) {
    info <- routine$name
    r <- call_routine(routine$name, routine$args, y = c(TRUE, FALSE, TRUE),
                      mu_init = as.raw(c(0, 1)), n_iter = as.raw(4),
                      burnin = TRUE, proposal_sd = 1 + 0i, seed = 3 + 0i)
    expect_identical(r$y, matrix(c(1, 0, 1)), info = info)
    expect_identical(r$n_iter, 4L, info = info)
    expect_identical(r$burnin, 1L, info = info)

    r <- call_routine(routine$name, routine$args, y = c(1 + 0i, 5 + 0i, 2 + 0i),
                      mu_init = c(TRUE, TRUE), n_iter = 3 + 0i,
                      burnin = as.raw(0), proposal_sd = TRUE, seed = FALSE)
    expect_identical(r$y, matrix(c(1, 5, 2)), info = info)
    expect_identical(r$n_iter, 3L, info = info)

    # Doubles are truncated toward zero.
    r <- call_routine(routine$name, routine$args, n_iter = 100.9,
                      burnin = -2.7, seed = 7.5)
    expect_identical(r$n_iter, 100L, info = info)
    expect_identical(r$burnin, -2L, info = info)
  }
  # R's integer NA passes unchecked as the smallest 32-bit integer: the MH
  # sampler keeps every iteration, while for the Dirichlet sampler n_iter -
  # burnin wraps to a record too large for 32-bit sizes.
  r <- call_routine(routines$metropolis$name, mh_args, burnin = NA_integer_)
  expect_identical(r$burnin, NA_integer_)
  expect_error(
    call_routine(routines$dirichlet$name, dirichlet_args, burnin = NA_integer_),
    "Cube::init(): requested size is too large", fixed = TRUE)
  r <- call_routine(routines$dirichlet$name, dirichlet_args, alpha = 2L)
  expect_identical(r$method, "dirichlet")
})

test_that("an integer y is accepted and returned as doubles", {
  for (routine in routines) {
    r <- call_routine(routine$name, routine$args, y = 1:10)
    expect_identical(r$y, matrix(as.double(1:10), ncol = 1))
    expect_identical(typeof(r$y), "double")
    expect_identical(dim(r$y), c(10L, 1L))
  }
})

test_that("the caller's y is neither changed nor given attributes", {
  for (routine in routines) {
    for (y in list(c(2.5, -1, 3, 7, 0.25), 5:1)) {
      before <- y
      r <- call_routine(routine$name, routine$args, y = y)
      expect_identical(y, before)
      expect_null(attributes(y))
      # The returned "y" is a separate object.
      r$y[1] <- 99
      expect_identical(y, before)
    }
    mu_init <- c(0, 3)
    call_routine(routine$name, routine$args, mu_init = mu_init)
    expect_null(attributes(mu_init))
  }
})

test_that("R's random stream is not advanced, also by a failing call", {
  for (routine in routines) {
    set.seed(2024)
    expected <- runif(3)
    set.seed(2024)
    call_routine(routine$name, routine$args)
    expect_identical(runif(3), expected)

    set.seed(2024)
    before <- .Random.seed
    expect_error(call_routine(routine$name, routine$args, y = numeric(0)))
    expect_identical(.Random.seed, before)
    expect_identical(runif(3), expected)
  }
})

test_that("setup failures reach R as errors with the library's messages", {
  no_data <- "stddev(): object has no elements"
  too_large <- paste("Cube::init(): requested size is too large;",
                     "suggest to enable ARMA_64BIT_WORD")
  cases <- list(
    list(routine = "metropolis", args = list(y = numeric(0)), message = no_data),
    list(routine = "metropolis", args = list(y = numeric(0), burnin = 50L),
         message = no_data),
    list(routine = "dirichlet", args = list(y = numeric(0)), message = no_data),
    list(routine = "dirichlet", args = list(y = numeric(0), burnin = 20L),
         message = no_data),
    list(routine = "dirichlet", args = list(burnin = 21L), message = too_large),
    list(routine = "dirichlet", args = list(y = numeric(0), burnin = 21L),
         message = too_large)
  )
  for (case in cases) {
    routine <- routines[[case$routine]]
    err <- expect_error(
      do.call(call_routine, c(list(routine$name, routine$args), case$args)))
    expect_identical(conditionMessage(err), case$message)
    expect_s3_class(err, "C++Error")
  }
})

test_that("an empty mu_init is refused before anything else", {
  for (routine in routines) {
    for (y in list(c(1, 2, 3), numeric(0))) {
      expect_error(
        call_routine(routine$name, routine$args, y = y, mu_init = numeric(0),
                     burnin = 100L),
        "mu_init has no elements", fixed = TRUE)
    }
  }
})
