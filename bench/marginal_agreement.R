# Agreement of the marginal sampler with the Dirichlet sampler on data where
# both mix: long runs of each (4 chains), posterior means and sds of every
# weight, mean and sd compared by z = difference / sqrt(mcse1^2 + mcse2^2),
# the Monte Carlo standard errors from posterior::mcse_mean and mcse_sd.
#
#   Rscript bench/marginal_agreement.R BENCH_BINARY OUT.md [ITER] [EXTRA...]
#
# BENCH_BINARY is marginal_bench (bench/CMakeLists.txt); EXTRA arguments go
# to it (e.g. --hmc 1).  Both samplers run on the scale fit_mixture picks
# (settings$unit and settings$center), with its prior centres.
args <- commandArgs(TRUE)
binary <- args[1]
out <- args[2]
iter <- if (length(args) >= 3) as.integer(args[3]) else 20000L
extra <- if (length(args) >= 4) args[-(1:3)] else character()
suppressPackageStartupMessages(library(Vantorel))

planted <- local({
  set.seed(42)
  c(rnorm(100, -4), rnorm(100, 0), rnorm(100, 4))
})
cases <- list(
  faithful = list(y = faithful$eruptions, k = 2),
  planted = list(y = planted, k = 3),
  galaxies = list(y = MASS::galaxies, k = 3)
)

draws_array <- function(trace_list, k) {
  # trace_list: one data frame per chain with w1.., mu1.., sd1..
  ni <- min(vapply(trace_list, nrow, 1L))
  vars <- c(paste0("w", 1:k), paste0("mu", 1:k), paste0("sd", 1:k))
  a <- array(NA_real_, c(ni, length(trace_list), length(vars)),
             dimnames = list(NULL, NULL, vars))
  for (c in seq_along(trace_list)) a[, c, ] <- as.matrix(trace_list[[c]][1:ni, vars])
  posterior::as_draws_array(a)
}

dirichlet_draws <- function(y_fit, mu_fit, proposal, alpha, iter, burnin, k) {
  traces <- lapply(1:4, function(ch) {
    chain <- Vantorel:::vt_chain_new(y_fit, mu_fit, "dirichlet", iter + burnin,
                                     burnin, proposal, alpha, 100L + ch,
                                     200L + ch, 1L, FALSE, TRUE)
    t0 <- proc.time()[["elapsed"]]
    Vantorel:::vt_chain_advance(list(chain), iter + burnin, 1L)
    secs <- proc.time()[["elapsed"]] - t0
    r <- Vantorel:::vt_chain_records(chain)$trace
    d <- data.frame(r$weights, r$means, r$sds)
    names(d) <- c(paste0("w", 1:k), paste0("mu", 1:k), paste0("sd", 1:k))
    attr(d, "secs") <- secs
    d
  })
  list(draws = draws_array(traces, k),
       secs = sum(vapply(traces, attr, 0, "secs")))
}

marginal_draws <- function(y_fit, mu_fit, iter, warmup, k) {
  dir <- tempfile()
  dir.create(dir)
  writeLines(format(y_fit, digits = 17), file.path(dir, "y"))
  writeLines(format(mu_fit, digits = 17), file.path(dir, "centres"))
  status <- system2(binary, c("draws", "--out", file.path(dir, "draws"),
                              "--data", file.path(dir, "y"),
                              "--centres", file.path(dir, "centres"),
                              "--k", k, "--iter", iter + warmup,
                              "--warmup", warmup, "--chains", 4, extra))
  stopifnot(status == 0)
  lines <- readLines(file.path(dir, "draws"))
  head <- grep("^# chain", lines, value = TRUE)
  num <- function(key) as.numeric(sub(paste0(".* ", key, " ([^ ]+).*"), "\\1", head))
  d <- read.table(file.path(dir, "draws"), comment.char = "#")
  names(d) <- c("chain", "iter", paste0("w", 1:k), paste0("mu", 1:k),
                paste0("sd", 1:k), "log_lik")
  traces <- split(d, d$chain)
  list(draws = draws_array(traces, k), secs = sum(num("seconds")),
       accept = mean(num("accept")))
}

stats <- function(draws) {
  s <- posterior::summarise_draws(draws, mean = mean, sd = sd,
                                  mcse_mean = posterior::mcse_mean,
                                  mcse_sd = posterior::mcse_sd,
                                  rhat = posterior::rhat,
                                  ess_bulk = posterior::ess_bulk)
  data.frame(variable = s$variable, lapply(s[-1], as.numeric))
}

rows <- list()
for (name in names(cases)) {
  cs <- cases[[name]]
  fit <- suppressWarnings(fit_mixture(cs$y, k = cs$k, method = "dirichlet",
                                      seed = 1, n_iter = 200, burnin = 100))
  s <- fit$settings
  y_fit <- (cs$y - s$center) / s$unit
  mu_fit <- (fit$mu_init - s$center) / s$unit
  dir <- dirichlet_draws(y_fit, mu_fit, s$proposal_sd / s$unit, s$alpha,
                         iter, 1000L, cs$k)
  mar <- marginal_draws(y_fit, mu_fit, iter, 1000L, cs$k)
  a <- stats(dir$draws)
  b <- stats(mar$draws)
  z_mean <- (b$mean - a$mean) / sqrt(a$mcse_mean^2 + b$mcse_mean^2)
  z_sd <- (b$sd - a$sd) / sqrt(a$mcse_sd^2 + b$mcse_sd^2)
  rows[[name]] <- data.frame(
    data = name, variable = a$variable,
    dirichlet_mean = a$mean, marginal_mean = b$mean, z_mean = z_mean,
    dirichlet_sd = a$sd, marginal_sd = b$sd, z_sd = z_sd,
    rhat_d = a$rhat, rhat_m = b$rhat,
    ess_d = a$ess_bulk, ess_m = b$ess_bulk,
    ess_per_s_d = min(a$ess_bulk) / dir$secs,
    ess_per_s_m = min(b$ess_bulk) / mar$secs,
    accept_m = mar$accept)
}
tab <- do.call(rbind, rows)
fmt <- function(x) formatC(x, digits = 4, format = "g")
lines <- c(
  sprintf("Agreement, %d kept iterations x 4 chains each; z = difference / combined MCSE", iter),
  "",
  paste("|", paste(names(tab), collapse = " | "), "|"),
  paste("|", paste(rep("---", ncol(tab)), collapse = " | "), "|"),
  apply(tab, 1, function(r) {
    paste("|", paste(vapply(r, function(v) {
      x <- suppressWarnings(as.numeric(v))
      if (is.na(x)) v else fmt(x)
    }, ""), collapse = " | "), "|")
  }),
  "",
  sprintf("Largest |z|: means %.2f, sds %.2f over %d comparisons each",
          max(abs(tab$z_mean)), max(abs(tab$z_sd)), nrow(tab)))
writeLines(lines, out)
writeLines(lines)
