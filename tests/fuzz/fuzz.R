# Fuzzing of the two .Call routines.
#
# The parent draws argument lists of every R type, length and odd value,
# predicts for each call what the routine must do (return the full list or
# fail with a given message: the conversion rules of the generated wrappers
# and the checks made before the first iteration), and runs the calls in a
# child R process.  The child writes the number of each case to a progress
# file before calling, so when a call takes the process down (segfault,
# sanitizer abort) or hangs (killed by the timeout) the parent knows the
# culprit, reports its arguments and goes on with the next case in a fresh
# child.
#
# The chain routines' cases are drawn and run by chains.R beside this file,
# through the same parent and child.
#
# Sourced by tests/testthat/test-fuzz.R, scripts/fuzz.R and tests/fuzz/child.R
# (each sources chains.R after it).

fuzz_routines <- c(mh = "VT_MH_cpp", dirichlet = "VT_MH_dirichlet_cpp")

fuzz_arg_names <- list(
  mh = c("y", "mu_init", "n_iter", "burnin", "proposal_sd", "seed"),
  dirichlet = c("y", "mu_init", "n_iter", "burnin", "proposal_sd", "alpha",
                "seed")
)

fuzz_result_names <- list(
  mh = c("y", "z_probs", "assigned_group", "min_assigned", "max_assigned",
         "mean_assigned", "mode_assigned", "mean_acceptance", "n_components",
         "n_iter", "burnin", "method"),
  dirichlet = c("y", "z_probs", "assigned_group", "min_assigned",
                "max_assigned", "mean_assigned", "mode_assigned",
                "assignment_confidence", "posterior_means", "posterior_sds",
                "posterior_weights", "mean_acceptance", "n_components",
                "n_iter", "burnin", "method")
)

# What each argument is converted to: a vector of doubles, one 32-bit
# integer or one double.
fuzz_role <- c(y = "vector", mu_init = "vector", n_iter = "integer",
               burnin = "integer", proposal_sd = "double", alpha = "double",
               seed = "integer")

# The R kinds drawn for any argument.
fuzz_kinds <- c("NULL", "character", "list", "logical", "complex", "raw",
                "factor", "function", "builtin", "data.frame", "integer",
                "double", "environment", "symbol", "language")

# Types the wrappers coerce with R's own coercion; every other type fails.
fuzz_numeric_types <- c("double", "integer", "logical", "complex", "raw")

int_max <- .Machine$integer.max

# ---------------------------------------------------------------------------
# Drawing arguments

pick <- function(x) x[[sample.int(length(x), 1L)]]

# A length: 0, 1, 2 or larger.
draw_length <- function(large = 40L) {
  switch(sample.int(4L, 1L, prob = c(0.15, 0.35, 0.2, 0.3)),
         0L, 1L, 2L, sample(3:large, 1L))
}

# Doubles of every odd sort, mixed into ordinary data.
odd_doubles <- c(NA, NaN, Inf, -Inf, 0, -0, -1, 1e308, -1e308,
                 .Machine$double.xmax, 5e-324, -5e-324, 1e-300, 2^31, -2^31,
                 2^53, 4294967296)

draw_data <- function(n) {
  if (n == 0L) return(numeric())
  switch(sample.int(7L, 1L, prob = c(0.35, 0.15, 0.15, 0.1, 0.1, 0.1, 0.05)),
         # two separated groups
         c(rnorm(n %/% 2L, -3), rnorm(n - n %/% 2L, 3)),
         # all equal
         rep(pick(c(0, 1, -2.5, 1e308, 5e-324)), n),
         # ordinary data with NA / NaN
         replace(rnorm(n), sample.int(n, max(1L, n %/% 5L)), pick(c(NA, NaN))),
         # ordinary data with infinities
         replace(rnorm(n), sample.int(n, max(1L, n %/% 5L)), pick(c(Inf, -Inf))),
         # any odd value anywhere
         sample(c(odd_doubles, rnorm(5)), n, replace = TRUE),
         # huge spread
         rnorm(n) * 10^sample(c(-300, -10, 10, 150, 300), 1L),
         # ties in few values
         sample(c(-1, 0, 1), n, replace = TRUE))
}

# Lengths of y: mostly small, sometimes empty or a few hundred.
draw_n <- function() {
  switch(sample.int(6L, 1L, prob = c(0.06, 0.1, 0.1, 0.3, 0.34, 0.1)),
         0L, 1L, 2L, sample(3:10, 1L), sample(11:60, 1L), sample(61:300, 1L))
}

# Number of components, sometimes 0 or more than n.
draw_k <- function(n) {
  switch(sample.int(5L, 1L, prob = c(0.05, 0.2, 0.45, 0.2, 0.1)),
         0L, 1L, sample(2:4, 1L), sample(5:12, 1L), n + sample(1:5, 1L))
}

# Integer-valued arguments: ordinary counts and every extreme, in the kinds
# R users pass them.
odd_counts <- list(int_max, -int_max, NA_integer_, 0L, 1L, -1L, 2L, 20L,
                   int_max - 1L, -int_max + 1L, 1e10, -1e10, 2147483647.5,
                   2147483648, -2147483648, -2147483649, 10.9, -0.5, 0.99,
                   NaN, Inf, -Inf, NA_real_, TRUE, FALSE, NA, 3+0i, 5+2i,
                   NA_complex_, as.raw(0), as.raw(255), factor("a"),
                   factor(c("b", "a"))[1L])

draw_count <- function(name) {
  if (runif(1) < 0.35) return(pick(odd_counts))
  switch(name,
         n_iter = sample(c(0L, 1L, 2L, 5L, 20L, 50L, 150L), 1L),
         burnin = sample(c(-5L, 0L, 0L, 1L, 3L, 10L, 40L), 1L),
         seed = sample(c(-1L, 0L, 1L, 42L, 5489L, sample.int(int_max, 1L)), 1L))
}

odd_reals <- list(NA_real_, NaN, Inf, -Inf, 0, -0, -1, -1e-300, 5e-324,
                  1e-300, 1e308, .Machine$double.xmax, -2 / 3, -0.5, 1e-8,
                  NA_integer_, 0L, 3L, NA, TRUE, 2+3i, as.raw(7))

draw_real <- function(name) {
  if (runif(1) < 0.35) return(pick(odd_reals))
  switch(name,
         proposal_sd = exp(rnorm(1, -1, 1.5)),
         alpha = exp(rnorm(1, 0, 1.5)))
}

# A value of the given kind and length, its numbers taken from `num`.
make_kind <- function(kind, len, num = rnorm(len)) {
  num <- num[seq_len(len)]
  switch(kind,
         "NULL" = NULL,
         character = as.character(round(num, 2)),
         list = as.list(num),
         logical = as.logical(sign(round(num))),
         complex = complex(real = num, imaginary = sample(c(0, 1, NA), len,
                                                          replace = TRUE)),
         raw = as.raw(sample(0:255, len, replace = TRUE)),
         factor = factor(sample(c("a", "b", "c"), len, replace = TRUE)),
         "function" = pick(list(function(x) x, function() NULL)),
         builtin = pick(list(sum, length, c)),
         data.frame = pick(list(data.frame(a = num),
                                data.frame(a = num, b = num),
                                data.frame())),
         integer = if (runif(1) < 0.3) seq_len(len)
                   else sample(c(NA, 0L, -1L, int_max, -int_max,
                                 sample.int(100L, 3L)), len, replace = TRUE),
         double = num,
         environment = list2env(stats::setNames(as.list(num),
                                                sprintf("v%d", seq_len(len)))),
         symbol = as.name(pick(c("x", "n_iter", "mu"))),
         language = pick(list(quote(f(x)), quote(a + b), quote(-1))))
}

# A well-typed value for an argument (most calls get past conversion).
draw_valid <- function(name, n, k) {
  switch(name,
         y = {
           v <- draw_data(n)
           switch(sample.int(5L, 1L, prob = c(0.8, 0.08, 0.05, 0.04, 0.03)),
                  v,
                  suppressWarnings(as.integer(round(pmax(pmin(v, 1e6), -1e6)))),
                  as.logical(round(pmax(pmin(v, 1), -1))),
                  complex(real = v, imaginary = 0),
                  factor(round(v)))
         },
         mu_init = {
           v <- if (runif(1) < 0.8) sort(rnorm(k, 0, 2)) else draw_data(k)
           if (runif(1) < 0.1) as.integer(round(pmax(pmin(v, 100), -100))) else v
         },
         n_iter = , burnin = , seed = draw_count(name),
         proposal_sd = , alpha = draw_real(name))
}

# One argument of a random kind and length.
draw_odd <- function() {
  kind <- pick(fuzz_kinds)
  make_kind(kind, draw_length(), rnorm(60))
}

fuzz_draw_case <- function(routine) {
  names <- fuzz_arg_names[[routine]]
  n <- draw_n()
  k <- draw_k(n)
  args <- lapply(stats::setNames(names, names), draw_valid, n = n, k = k)
  # Mostly a burn-in within the run, so that most well-typed calls iterate.
  if (is.integer(args$n_iter) && is.integer(args$burnin) &&
      isTRUE(args$n_iter >= 0L && args$n_iter <= 10000L) && runif(1) < 0.6) {
    args$burnin <- sample.int(args$n_iter + 1L, 1L) - 1L
  }
  mode <- sample.int(3L, 1L, prob = c(0.6, 0.3, 0.1))
  if (mode == 2L) {
    for (name in sample(names, sample(1:2, 1L))) args[name] <- list(draw_odd())
  } else if (mode == 3L) {
    for (name in names) args[name] <- list(draw_odd())
  }
  list(routine = routine, args = args)
}

# A few calls are always made: the size errors and the extreme counts.
fuzz_fixed_cases <- function() {
  y <- c(-2, -1.5, -1, 1, 1.5, 2)
  mu <- c(-1, 1)
  mh <- function(...) list(routine = "mh", args = stats::setNames(
    list(...), fuzz_arg_names$mh))
  di <- function(...) list(routine = "dirichlet", args = stats::setNames(
    list(...), fuzz_arg_names$dirichlet))
  big <- numeric(65536L)
  list(
    # n x K beyond 32-bit element counts (the inputs themselves are small)
    mh(big, big, 1L, 0L, 0.5, 1L),
    di(big, big, 1L, 0L, 0.5, 1, 1L),
    # the parameter record beyond 32-bit element counts
    di(y, mu, int_max, 0L, 0.5, 1, 1L),
    di(y, mu, 5L, NA_integer_, 0.5, 1, 1L),
    di(y, mu, 5L, 6L, 0.5, 1, 1L),
    di(y, mu, -int_max, int_max, 0.5, 1, 1L),
    di(numeric(), mu, int_max, -int_max, 0.5, 1, 1L),
    di(y, numeric(), int_max, 0L, 0.5, 1, 1L),
    di(y, rep(0, 4), 477218589L, 0L, 0.5, 1, 1L),
    # n_kept wraps: NA burnin, extreme counts without any iteration
    mh(y, mu, 5L, NA_integer_, 0.5, 1L),
    mh(y, mu, NA_integer_, NA_integer_, 0.5, NA_integer_),
    mh(y, mu, -int_max, int_max, 0.5, int_max),
    mh(y, mu, NA_integer_, int_max, 0.5, -int_max),
    di(y, mu, NA_integer_, NA_integer_, 0.5, 1, NA_integer_),
    di(y, mu, 0L, 0L, 0.5, 1, 1L),
    di(y, mu, 3L, 3L, 0.5, 1, 1L),
    mh(y, mu, 3L, int_max, 0.5, 1L),
    di(y, mu, 3L, int_max, 0.5, 1, 1L),
    di(y, mu, 3L, -int_max, 0.5, 1, 1L),
    # one observation, K > n, all-equal data
    mh(1, c(0, 1, 2), 30L, 5L, 0.5, 1L),
    di(1, c(0, 1, 2), 30L, 5L, 0.5, 1, 1L),
    mh(rep(3, 10), c(0, 1, 2), 30L, 5L, 0.5, 1L),
    di(rep(3, 10), c(0, 1, 2), 30L, 5L, 0.5, 1, 1L),
    # negative, zero and non-finite concentrations and scales
    di(y, mu, 30L, 5L, 0.5, -2 / 3, 1L),
    di(y, mu, 30L, 5L, 0.5, -0.5, 1L),
    di(y, mu, 30L, 5L, 0.5, -1e300, 1L),
    di(y, mu, 30L, 5L, 0.5, 0, 1L),
    di(y, mu, 30L, 5L, 0.5, Inf, 1L),
    di(y, mu, 30L, 5L, Inf, NaN, 1L),
    mh(y, mu, 30L, 5L, -Inf, 1L),
    mh(y, mu, 30L, 5L, NaN, 1L)
  )
}

# ---------------------------------------------------------------------------
# What a call must do

# The conversion of one argument: list(ok = TRUE, value = ...) or the error.
convert_arg <- function(x, role) {
  target <- if (role == "integer") "integer" else "double"
  type <- typeof(x)
  if (role != "vector" && length(x) != 1L) {
    return(list(ok = FALSE, message = sprintf(
      "Expecting a single value: [extent=%d].", length(x))))
  }
  if (!type %in% fuzz_numeric_types) {
    return(list(ok = FALSE, message = sprintf(
      "Not compatible with requested type: [type=%s; target=%s].", type,
      target)))
  }
  value <- suppressWarnings(if (role == "integer") as.integer(unclass(x))
                            else as.double(unclass(x)))
  list(ok = TRUE, value = value)
}

# "ok" or the exact error message, following the wrappers' conversion order
# and the checks made before the first iteration.  The generated wrappers
# convert y, then mu_init, then the scalars while evaluating the arguments
# of the sampler call, in an order C++ leaves to the compiler (gcc goes from
# the last to the first); with several bad scalars any of their messages is
# right, so the outcome is then the set of them.
fuzz_expect <- function(case) {
  names <- fuzz_arg_names[[case$routine]]
  v <- list()
  scalar_errors <- character()
  for (name in names) {
    r <- convert_arg(case$args[[name]], fuzz_role[[name]])
    if (!r$ok && fuzz_role[[name]] == "vector") return(list(outcome = r$message))
    if (!r$ok) scalar_errors <- c(scalar_errors, r$message)
    v[[name]] <- r$value
  }
  if (length(scalar_errors)) return(list(outcome = unique(scalar_errors)))
  n <- length(v$y)
  k <- length(v$mu_init)
  if (k == 0L) {
    return(list(outcome = paste(
      "mu_init has no elements: at least one component mean is needed")))
  }
  too_large <- "requested size is too large; suggest to enable ARMA_64BIT_WORD"
  if (as.double(n) * k > 4294967295) {
    return(list(outcome = paste("Mat::init():", too_large)))
  }
  # R's integer NA arrives as the smallest 32-bit integer.
  n_iter <- if (is.na(v$n_iter)) -2147483648 else as.double(v$n_iter)
  burnin <- if (is.na(v$burnin)) -2147483648 else as.double(v$burnin)
  if (case$routine == "dirichlet") {
    slices <- (n_iter - burnin) %% 4294967296
    if (k * 3 * slices > 4294967295) {
      return(list(outcome = paste("Cube::init():", too_large)))
    }
  }
  if (n == 0L) return(list(outcome = "stddev(): object has no elements"))
  list(outcome = "ok", n = n, k = k, n_iter = n_iter, values = v)
}

# Keeps calls that run their iterations quick: at most `budget` units of
# n * K per call.  A case whose iterations would exceed it gets a smaller
# n_iter (which may turn it into one that fails its size check instead).
fuzz_bound <- function(case, budget = 20000) {
  e <- fuzz_expect(case)
  if (identical(e$outcome, "ok") && e$n_iter > 0 &&
      e$n_iter * e$n * e$k > budget) {
    case$args$n_iter <- as.integer(budget %/% (e$n * e$k))
    case$capped <- TRUE
  }
  case
}

fuzz_generate <- function(n_cases, seed, fixed = TRUE) {
  old <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv())
  on.exit(if (is.null(old)) rm(".Random.seed", envir = globalenv())
          else assign(".Random.seed", old, envir = globalenv()))
  set.seed(seed)
  cases <- if (fixed) fuzz_fixed_cases() else list()
  while (length(cases) < n_cases) {
    routine <- if (length(cases) %% 2L == 0L) "mh" else "dirichlet"
    cases[[length(cases) + 1L]] <- fuzz_draw_case(routine)
  }
  cases <- lapply(cases, fuzz_bound)
  lapply(cases, function(case) {
    case$expect <- fuzz_expect(case)$outcome
    case
  })
}

# ---------------------------------------------------------------------------
# Checks made in the child

# NULL when the list has the right layout for the arguments, else a reason.
fuzz_check_result <- function(res, case) {
  e <- fuzz_expect(case)
  want <- fuzz_result_names[[case$routine]]
  if (!is.list(res)) return(paste("result is a", typeof(res)))
  if (!identical(names(res), want)) {
    return(paste("result names:", paste(names(res), collapse = ",")))
  }
  n <- e$n
  k <- e$k
  per_obs <- c("assigned_group", "min_assigned", "max_assigned",
               "mean_assigned", "mode_assigned")
  per_comp <- "mean_acceptance"
  if (case$routine == "dirichlet") {
    per_obs <- c(per_obs, "assignment_confidence")
    per_comp <- c(per_comp, "posterior_means", "posterior_sds",
                  "posterior_weights")
  }
  bad <- c(
    if (!identical(as.vector(res$y), e$values$y)) "y differs from the input",
    if (!identical(dim(res$z_probs), c(n, k))) "z_probs has the wrong shape",
    names(Filter(function(x) length(x) != n, res[per_obs])),
    names(Filter(function(x) length(x) != k, res[per_comp])),
    if (!all(res$assigned_group %in% seq_len(k))) "assigned_group outside 1..K",
    if (!identical(res$n_components, k)) "n_components",
    if (!identical(res$n_iter, as.integer(e$values$n_iter))) "n_iter",
    if (!identical(res$burnin, as.integer(e$values$burnin))) "burnin",
    if (!identical(res$method, c(mh = "metropolis",
                                 dirichlet = "dirichlet")[[case$routine]])) "method"
  )
  if (length(bad)) paste("wrong result:", paste(bad, collapse = "; ")) else NULL
}

same_objects <- function(a, b) {
  keep <- !vapply(a, is.environment, logical(1))
  identical(a[keep], b[keep], ignore.environment = TRUE)
}

# Runs one case in this process; NULL when it behaved, else a reason.
# A case with `self_test` set evaluates it instead (used to check that the
# parent reports crashes and hangs).
fuzz_call <- function(case) {
  if (!is.null(case$self_test)) return(eval(case$self_test, baseenv()))
  fun <- getFromNamespace(fuzz_routines[[case$routine]], "Vantorel")
  copy <- unserialize(serialize(case$args, NULL))
  seed_before <- get(".Random.seed", globalenv())
  res <- tryCatch(
    withCallingHandlers(do.call(fun, case$args, quote = TRUE),
                        warning = function(w) invokeRestart("muffleWarning")),
    error = function(e) e)
  problem <- NULL
  if (inherits(res, "error")) {
    msg <- conditionMessage(res)
    if (!msg %in% case$expect) {
      problem <- sprintf("error \"%s\", expected %s", msg,
                         if (identical(case$expect, "ok")) "a result"
                         else paste(sprintf("\"%s\"", case$expect),
                                    collapse = " or "))
    }
  } else if (!identical(case$expect, "ok")) {
    problem <- sprintf("returned a result, expected error \"%s\"",
                       case$expect[1])
  } else {
    problem <- fuzz_check_result(res, case)
  }
  if (!identical(get(".Random.seed", globalenv()), seed_before)) {
    problem <- c(problem, "R's random-number state changed")
  }
  if (!same_objects(case$args, copy)) {
    problem <- c(problem, "the caller's arguments changed")
  }
  if (length(problem)) paste(problem, collapse = "; ") else NULL
}

# After the fuzz loop an ordinary fit must still give the right answer:
# two well separated groups, found by both samplers.
fuzz_sanity <- function() {
  y <- c(seq(-6, -4, length.out = 30), seq(4, 6, length.out = 30))
  truth <- rep(1:2, each = 30)
  mh <- getFromNamespace("VT_MH_cpp", "Vantorel")(y, c(-4, 4), 200L, 50L,
                                                   0.5, 7L)
  di <- getFromNamespace("VT_MH_dirichlet_cpp", "Vantorel")(
    y, c(-4, 4), 200L, 50L, 0.5, 1, 7L)
  ok <- function(r) {
    g <- as.vector(r$assigned_group)
    length(unique(g)) == 2L && all(table(g, truth) %in% c(0L, 30L)) &&
      isTRUE(all.equal(sort(unique(as.vector(r$mean_assigned))), c(-5, 5)))
  }
  c(if (!ok(mh)) "metropolis fit of separated groups is wrong",
    if (!ok(di)) "dirichlet fit of separated groups is wrong")
}

# The child's loop: cases `from`..`to` of the case file, one progress line
# per case started, a FAIL line per misbehaving case, DONE at the end.
fuzz_child <- function(case_file, progress_file, from, to) {
  suppressPackageStartupMessages(library(Vantorel))
  cases <- readRDS(case_file)
  con <- file(progress_file, open = "a")
  on.exit(close(con))
  say <- function(...) {
    writeLines(paste0(...), con)
    flush(con)
  }
  set.seed(20240601)
  for (i in seq.int(from, to)) {
    say(i)
    if (identical(cases[[i]]$routine, "chain") &&
        is.null(cases[[i]]$self_test)) {
      # A chain case is several calls, each returning or failing.
      out <- fuzz_chain_call(cases[[i]])
      say("STAT ", i, " ", out$returned, " ", out$failed)
      problem <- out$problem
    } else if (identical(cases[[i]]$routine, "fit")) {
      out <- fuzz_fit_call(cases[[i]])
      say("STAT ", i, " ", out$returned, " ", out$failed)
      problem <- out$problem
    } else {
      problem <- fuzz_call(cases[[i]])
    }
    if (!is.null(problem)) say("FAIL ", i, " ", problem)
  }
  for (p in fuzz_sanity()) say("FAIL 0 ", p)
  say("DONE")
}

# ---------------------------------------------------------------------------
# The parent

fuzz_describe <- function(case) {
  if (identical(case$routine, "chain")) return(fuzz_chain_describe(case))
  if (identical(case$routine, "fit")) return(fuzz_fit_describe(case))
  paste0(fuzz_routines[[case$routine]], "(",
         paste(names(case$args),
               vapply(case$args, function(a) {
                 s <- paste(deparse(a, control = c("keepNA", "keepInteger",
                                                  "niceNames", "showAttributes",
                                                  "digits17")),
                            collapse = " ")
                 if (is.language(a)) s <- sprintf("quote(%s)", s)
                 if (nchar(s) > 300) paste(substr(s, 1, 300), "...") else s
               }, ""), sep = " = ", collapse = ", "), ")")
}

# Runs `cases` in child processes.  Returns a list with the number of cases
# run, the failures (character, each naming the case and its arguments),
# how many of the samplers' calls were to return a list or end in an error,
# and how many calls of chain cases returned or failed.
fuzz_run <- function(cases, child_script, lib_paths = .libPaths(),
                     timeout = 120, work_dir = tempfile("fuzz")) {
  dir.create(work_dir, showWarnings = FALSE, recursive = TRUE)
  case_file <- file.path(work_dir, "cases.rds")
  saveRDS(cases, case_file)
  rscript <- file.path(R.home("bin"), "Rscript")
  failures <- character()
  from <- 1L
  total <- length(cases)
  # R CMD check names a start-up file in R_TESTS, relative to another
  # directory; the child must not try to source it.
  env <- c("R_TESTS=",
           paste0("R_LIBS=", paste(lib_paths, collapse = .Platform$path.sep)))
  stats <- character()
  while (from <= total) {
    progress <- file.path(work_dir, sprintf("progress-%d.txt", from))
    errfile <- file.path(work_dir, sprintf("stderr-%d.txt", from))
    status <- suppressWarnings(system2(
      rscript, c("--vanilla", shQuote(child_script), shQuote(case_file),
                 shQuote(progress), from, total),
      stdout = errfile, stderr = errfile, env = env, timeout = timeout))
    lines <- if (file.exists(progress)) readLines(progress) else character()
    stats <- c(stats, grep("^STAT ", lines, value = TRUE))
    fails <- grep("^FAIL ", lines, value = TRUE)
    for (f in fails) {
      i <- as.integer(strsplit(f, " ", fixed = TRUE)[[1]][2])
      what <- sub("^FAIL [0-9]+ ", "", f)
      failures <- c(failures, if (i == 0L) what else
        sprintf("case %d: %s\n  %s", i, what, fuzz_describe(cases[[i]])))
    }
    if (length(lines) && lines[length(lines)] == "DONE" && status == 0L) break
    started <- suppressWarnings(as.integer(lines))
    started <- started[!is.na(started)]
    if (!length(started)) {
      failures <- c(failures, paste0(
        "the child R process failed before its first call (status ", status,
        "):\n", paste(utils::tail(readLines(errfile), 20), collapse = "\n")))
      break
    }
    last <- started[length(started)]
    how <- if (identical(status, 124L)) sprintf("hung (killed after %d s)", timeout)
           else sprintf("crashed the R process (status %s)", status)
    if (last == total && length(lines) &&
        lines[length(lines)] %in% c(total, paste("FAIL", total))) {
      how <- paste(how, "(or the check after the loop did)")
    }
    failures <- c(failures, sprintf(
      "case %d %s\n  %s\n  stderr: %s", last, how, fuzz_describe(cases[[last]]),
      paste(utils::tail(readLines(errfile), 30), collapse = "\n  ")))
    from <- last + 1L
  }
  outcomes <- vapply(cases, function(case) case$expect[1], "")
  counts <- matrix(as.integer(unlist(strsplit(sub("^STAT [0-9]+ ", "", stats),
                                              " ", fixed = TRUE))),
                   nrow = 2L)
  list(calls = total, failures = failures,
       returned = sum(outcomes == "ok"),
       errors = sum(!outcomes %in% c("ok", "any")),
       capped = sum(vapply(cases, function(c) isTRUE(c$capped), TRUE)),
       chain_returned = sum(counts[1, ]), chain_failed = sum(counts[2, ]))
}

# Which kinds of R value reached each argument position.
fuzz_coverage <- function(cases) {
  kind <- function(x) {
    if (is.data.frame(x)) "data.frame" else if (is.factor(x)) "factor"
    else typeof(x)
  }
  tab <- do.call(rbind, lapply(cases, function(case) {
    data.frame(arg = names(case$args),
               kind = vapply(case$args, kind, ""), stringsAsFactors = FALSE)
  }))
  table(tab$arg, tab$kind)
}
