# SIGINT (Ctrl-C) stops a fit in batch R as it does interactively: an R
# process running a fit gets the signal and returns the partial fit, marked
# interrupted.
#
# R looks for a pending interrupt only every thousand or so evaluations, and
# a fit's loop evaluates a few dozen per chunk; so the signal used to wait
# for tens of chunks, or for the end of the loop, outside the handler that
# keeps the partial fit.  The chain routine now looks for it itself.  Here
# the chunks are long (a fifth of the fit each) and the loop runs four of
# them: without the routine's own look, no interrupt would be seen within
# the loop at all.

# Starts an R process running `code` (batch: Rscript; interactive: R
# --interactive reading it from standard input); returns the directory it
# writes to.
start_r <- function(code, interactive) {
  dir <- tempfile("interrupt")
  dir.create(dir)
  script <- file.path(dir, "run.R")
  writeLines(c(sprintf("dir <- %s", deparse(dir)), code), script)
  libs <- unique(c(dirname(getNamespaceInfo("Vantorel", "path")), .libPaths()))
  env <- c("R_TESTS=", paste0("R_LIBS=", paste(libs, collapse = .Platform$path.sep)))
  if (interactive) {
    system2(file.path(R.home("bin"), "R"),
            c("--interactive", "--no-save", "--no-restore", "--quiet"),
            stdin = script, stdout = file.path(dir, "out.txt"),
            stderr = file.path(dir, "out.txt"), env = env, wait = FALSE)
  } else {
    system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", shQuote(script)),
            stdout = file.path(dir, "out.txt"), stderr = file.path(dir, "out.txt"),
            env = env, wait = FALSE)
  }
  dir
}

# Waits until `file` exists, up to `seconds`.
wait_for <- function(file, seconds) {
  deadline <- Sys.time() + seconds
  while (!file.exists(file) && Sys.time() < deadline) Sys.sleep(0.05)
  file.exists(file)
}

test_that("SIGINT to an R process running a fit returns the partial fit", {
  skip_on_cran()
  skip_on_os("windows")
  n_iter <- 400000L
  code <- c(
    "suppressPackageStartupMessages(library(Vantorel))",
    "set.seed(1)",
    "y <- c(rnorm(2000, -2), rnorm(2000, 2))",
    sprintf("options(vantorel.chunk = %dL)", n_iter %/% 4L),
    # The process's own id, so that the signal goes to R itself.
    "writeLines(as.character(Sys.getpid()), file.path(dir, 'pid.tmp'))",
    "file.rename(file.path(dir, 'pid.tmp'), file.path(dir, 'pid'))",
    sprintf(paste(
      "fit <- fit_mixture(y, mu_init = c(-2, 2), n_iter = %dL, burnin = 10,",
      "proposal_sd = 0.05, thin = 100, chains = 2, cores = 1, seed = 3)"), n_iter),
    "saveRDS(fit, file.path(dir, 'fit.tmp'))",
    "file.rename(file.path(dir, 'fit.tmp'), file.path(dir, 'fit.rds'))"
  )
  for (interactive in c(FALSE, TRUE)) {
    dir <- start_r(code, interactive)
    on.exit(unlink(dir, recursive = TRUE), add = TRUE)
    expect_true(wait_for(file.path(dir, "pid"), 60), info = "started")
    pid <- as.integer(readLines(file.path(dir, "pid")))
    # Well into the first chunk, which lasts several seconds.
    Sys.sleep(1.5)
    tools::pskill(pid, tools::SIGINT)
    returned <- wait_for(file.path(dir, "fit.rds"), 60)
    if (!returned) tools::pskill(pid, tools::SIGKILL)
    expect_true(returned, info = paste(c(
      if (interactive) "interactive" else "batch",
      readLines(file.path(dir, "out.txt"))), collapse = "\n"))
    if (returned) {
      fit <- readRDS(file.path(dir, "fit.rds"))
      expect_true(fit$interrupted)
      expect_identical(fit$chains$done[1], fit$chains$done[2])
      expect_lt(fit$chains$done[1], n_iter)
      expect_identical(fit$settings$n_iter, n_iter)
    }
  }
})
