# Effective draws per second and per pass of the marginal sampler, against
# the Dirichlet sampler and bayesm::rnmixGibbs, on simulated groups (sd
# 0.7, centres 2 apart: "overlapping", 6 apart: "separated") at several n
# and K.  Effective draws: the smallest posterior::ess_bulk over every
# weight, mean and sd (components aligned by their means), over 4 chains;
# seconds: CPU seconds of the 4 chains, warm-up and mode search included
# (for the Dirichlet sampler and bayesm, their burn-in).
#
#   Rscript bench/marginal_speed.R BENCH_BINARY OUT.tsv [quick|scale|full] [SAMPLERS]
#
# quick: n 10^3 and 10^4, K = 3; scale (what `make bench` runs): n 10^3 to
# 10^5, K 2 and 3, bayesm at every n; full: n 10^3 to 10^6, K 2, 3 and 5,
# bayesm up to 10^4.
#
# SAMPLERS: a comma-separated subset of marginal,dirichlet,bayesm (all by
# default).
args <- commandArgs(TRUE)
binary <- args[1]
out <- args[2]
grid <- if (length(args) >= 3) args[3] else "full"
stopifnot(grid %in% c("quick", "scale", "full"))
quick <- grid == "quick"
samplers <- if (length(args) >= 4) strsplit(args[4], ",")[[1]] else
  c("marginal", "dirichlet", "bayesm")
suppressPackageStartupMessages(library(Vantorel))

simulate <- function(n, k, layout) {
  gap <- if (layout == "separated") 6 else 2
  centres <- gap * (seq_len(k) - (k + 1) / 2)
  set.seed(n + k)
  rnorm(n, centres[(seq_len(n) - 1) %% k + 1], 0.7)
}

min_ess <- function(w, mu, sd) {
  # w, mu, sd: iterations x chains x k arrays, aligned by means.
  a <- abind3(w, mu, sd)
  s <- posterior::summarise_draws(posterior::as_draws_array(a), "ess_bulk",
                                  "rhat")
  # A trace that never moves has no ESS or R-hat (the Dirichlet sampler's
  # weights on separated groups, whose labels never change); the rest count.
  c(ess = min(as.numeric(s$ess_bulk), na.rm = TRUE),
    rhat = max(as.numeric(s$rhat), na.rm = TRUE))
}

abind3 <- function(w, mu, sd) {
  k <- dim(w)[3]
  a <- array(NA_real_, c(dim(w)[1:2], 3 * k),
             dimnames = list(NULL, NULL, c(paste0("w", 1:k), paste0("mu", 1:k),
                                           paste0("sd", 1:k))))
  a[, , 1:k] <- w
  a[, , k + 1:k] <- mu
  a[, , 2 * k + 1:k] <- sd
  a
}

run_marginal <- function(y_fit, mu_fit, k, iter, warmup) {
  dir <- tempfile()
  dir.create(dir)
  writeLines(format(y_fit, digits = 17), file.path(dir, "y"))
  writeLines(format(mu_fit, digits = 17), file.path(dir, "centres"))
  stopifnot(system2(binary, c("draws", "--out", file.path(dir, "draws"),
                              "--data", file.path(dir, "y"),
                              "--centres", file.path(dir, "centres"),
                              "--k", k, "--iter", iter + warmup,
                              "--warmup", warmup, "--chains", 4)) == 0)
  lines <- readLines(file.path(dir, "draws"))
  head <- grep("^# chain", lines, value = TRUE)
  num <- function(key) as.numeric(sub(paste0(".* ", key, " ([^ ]+).*"), "\\1", head))
  d <- as.matrix(read.table(file.path(dir, "draws"), comment.char = "#"))
  unlink(dir, recursive = TRUE)
  arr <- function(cols) {
    a <- array(NA_real_, c(iter, 4, k))
    for (ch in 1:4) a[, ch, ] <- d[d[, 1] == ch - 1, cols, drop = FALSE]
    a
  }
  e <- min_ess(arr(2 + 1:k), arr(2 + k + 1:k), arr(2 + 2 * k + 1:k))
  c(e, secs = sum(num("seconds")), passes = sum(num("passes")),
    accept = mean(num("accept")))
}

run_dirichlet <- function(y_fit, mu_fit, proposal, k, iter, burnin) {
  w <- mu <- sd <- array(NA_real_, c(iter, 4, k))
  secs <- 0
  for (ch in 1:4) {
    chain <- Vantorel:::vt_chain_new(y_fit, mu_fit, "dirichlet", iter + burnin,
                                     burnin, proposal, 1, 100L + ch, 200L + ch,
                                     1L, FALSE, TRUE)
    t0 <- proc.time()
    Vantorel:::vt_chain_advance(list(chain), iter + burnin, 1L)
    t1 <- proc.time()
    secs <- secs + (t1 - t0)[["user.self"]] + (t1 - t0)[["sys.self"]]
    r <- Vantorel:::vt_chain_records(chain)$trace
    w[, ch, ] <- r$weights
    mu[, ch, ] <- r$means
    sd[, ch, ] <- r$sds
  }
  c(min_ess(w, mu, sd), secs = secs, passes = 4 * (iter + burnin), accept = NA)
}

run_bayesm <- function(y_fit, k, iter, burnin) {
  w <- mu <- sd <- array(NA_real_, c(iter, 4, k))
  secs <- 0
  for (ch in 1:4) {
    set.seed(ch)
    t0 <- proc.time()
    out <- utils::capture.output(fit <- bayesm::rnmixGibbs(
      Data = list(y = matrix(y_fit)), Prior = list(ncomp = k),
      Mcmc = list(R = iter + burnin, keep = 1, nprint = 0)))
    t1 <- proc.time()
    secs <- secs + (t1 - t0)[["user.self"]] + (t1 - t0)[["sys.self"]]
    nm <- fit$nmix
    for (t in seq_len(iter)) {
      s <- burnin + t
      m <- vapply(nm$compdraw[[s]], function(c) c$mu, 0)
      v <- vapply(nm$compdraw[[s]], function(c) 1 / c$rooti[1, 1], 0)
      o <- order(m)
      w[t, ch, ] <- nm$probdraw[s, o]
      mu[t, ch, ] <- m[o]
      sd[t, ch, ] <- v[o]
    }
  }
  c(min_ess(w, mu, sd), secs = secs, passes = 4 * (iter + burnin), accept = NA)
}

ns <- switch(grid, quick = c(1e3, 1e4), scale = c(1e3, 1e4, 1e5),
             full = c(1e3, 1e4, 1e5, 1e6))
ks <- switch(grid, quick = 3, scale = c(2, 3), full = c(2, 3, 5))
bayesm_up_to <- if (grid == "scale") 1e5 else 1e4
rows <- list()
for (n in ns) for (k in ks) for (layout in c("overlapping", "separated")) {
  y <- simulate(n, k, layout)
  fit <- suppressWarnings(fit_mixture(y, k = k, method = "dirichlet",
                                      seed = 1, n_iter = 20, burnin = 10,
                                      chains = 1))
  s <- fit$settings
  y_fit <- (y - s$center) / s$unit
  mu_fit <- (fit$mu_init - s$center) / s$unit
  add <- function(sampler, r) {
    rows[[length(rows) + 1]] <<- data.frame(
      n = n, k = k, layout = layout, sampler = sampler, ess = r[["ess"]],
      rhat = r[["rhat"]], secs = r[["secs"]], passes = r[["passes"]],
      accept = r[["accept"]], ess_per_sec = r[["ess"]] / r[["secs"]],
      ess_per_pass = r[["ess"]] / r[["passes"]])
    message(sprintf("n %g k %d %s %s: ess %.0f in %.2f s", n, k, layout,
                    sampler, r[["ess"]], r[["secs"]]))
  }
  m_iter <- if (n >= 1e6) 500L else 1000L
  if ("marginal" %in% samplers) {
    add("marginal", run_marginal(y_fit, mu_fit, k, m_iter, 200L))
  }
  d_iter <- if (n >= 1e6) 300L else if (n >= 1e5) 1000L else 2000L
  if ("dirichlet" %in% samplers) {
    add("dirichlet", run_dirichlet(y_fit, mu_fit, s$proposal_sd / s$unit, k,
                                   d_iter, d_iter %/% 2))
  }
  if (n <= bayesm_up_to && "bayesm" %in% samplers) {
    # At n = 10^5 a bayesm chain of 2,500 iterations takes minutes.
    b_iter <- if (n >= 1e5) 600L else 2000L
    add("bayesm", run_bayesm(y_fit, k, b_iter, b_iter %/% 4))
  }
}
tab <- do.call(rbind, rows)
utils::write.table(tab, out, sep = "\t", quote = FALSE, row.names = FALSE)
print(tab, digits = 3)
