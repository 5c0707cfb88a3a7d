# How much of a default fit's wall time the package's own R front end takes
# (the EM starts that choose where chains start, pooling, alignment, R-hat
# and ESS, building the result) rather than the chains' compiled advance.
# Default fits at n = 10^4, K = 3 on three overlapping groups; the time
# inside the chains' advance and inside the start rule is measured by
# wrapping the internals the fit looks up in the namespace at call time.
#
#   Rscript bench/front_end.R OUT.md [--quick]
# Writes a markdown section to OUT.md and prints it.
args <- commandArgs(TRUE)
out <- args[1]
quick <- "--quick" %in% args
suppressPackageStartupMessages(library(Vantorel))
ns <- asNamespace("Vantorel")
# Wall times on a shared machine vary with what else runs, so the section
# states the load it was measured under.
load_avg <- paste(strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3],
                  collapse = ", ")

# The generator of bench/marginal_speed.R (groups of sd 0.7), the data of
# its overlapping rows.
simulate <- function(n, k, layout, sd = 0.7) {
  gap <- if (layout == "separated") 6 else 2
  centres <- gap * (seq_len(k) - (k + 1) / 2)
  set.seed(n + k)
  rnorm(n, centres[(seq_len(n) - 1) %% k + 1], sd)
}

elapsed <- function() proc.time()[["elapsed"]]

# Replaces the namespace binding `name` with a wrapper that adds the wall
# time of each call to a running total and passes its arguments through
# unchanged.  R/chains.R and R/start.R call these internals by name, so the
# fit's own code finds the wrapper.  Returns the total's reader and reset,
# and the restore.
time_binding <- function(name) {
  original <- get(name, envir = ns)
  total <- 0
  wrapper <- function(...) {
    t <- elapsed()
    on.exit(total <<- total + elapsed() - t)
    original(...)
  }
  set <- function(f) {
    unlockBinding(name, ns)
    assign(name, f, envir = ns)
    lockBinding(name, ns)
  }
  set(wrapper)
  list(total = function() total, reset = function() total <<- 0,
       restore = function() set(original))
}

# A default fit with its warnings muffled and counted.
quiet_fit <- function(y, seed, ...) {
  warned <- 0L
  fit <- withCallingHandlers(
    fit_mixture(y, k = 3, seed = seed, ...),
    warning = function(w) {
      warned <<- warned + 1L
      invokeRestart("muffleWarning")
    }
  )
  list(fit = fit, warned = warned)
}

n <- 1e4
k <- 3L
y <- simulate(n, k, "overlapping")
seeds <- seq_len(if (quick) 3L else 5L)
# The chains' advance (R/chains.R, run_chunks()) and the start rule, which
# start_draws() in R/start.R calls once per fit to run the EM starts.
timers <- list(advance = time_binding("vt_chain_advance"),
               em = time_binding("chosen_mode"))
rows <- tryCatch({
  # The first fit pays for loading code and compiling R's byte code; a
  # short one does that and keeps the script within two minutes.
  invisible(quiet_fit(y, 100L, n_iter = 100))
  lapply(seeds, function(s) {
    for (t in timers) t$reset()
    t0 <- elapsed()
    res <- quiet_fit(y, s)
    wall <- elapsed() - t0
    data.frame(seed = s, method = res$fit$method, wall = wall,
               advance = timers$advance$total(), em = timers$em$total(),
               warned = res$warned)
  })
}, finally = for (t in timers) t$restore())
tab <- do.call(rbind, rows)
tab$rest <- tab$wall - tab$advance - tab$em
tab$share <- 100 * (1 - tab$advance / tab$wall)

fmt_row <- function(seed, method, wall, advance, em, rest, share, warned) {
  sprintf("| %s | %s | %.2f | %.2f | %.2f | %.2f | %.1f %% | %s |", seed,
          method, wall, advance, em, rest, share, warned)
}
median_share <- stats::median(tab$share)
holds <- median_share <= 20
lines <- c(
  "## The front end's share of a default fit",
  "",
  sprintf(paste(
    "Default `fit_mixture(y, k = 3, seed = s)` on n = %d values from three",
    "overlapping groups (sd 0.7, centres 2 apart, equal sizes), after one",
    "warm-up fit; load average at the start: %s. Wall seconds of the whole",
    "call; `advance`: inside the chains' compiled advance",
    "(`vt_chain_advance`); `EM start`: inside the start rule",
    "(`chosen_mode`, the EM starts); `rest`: the remainder of the front",
    "end (checks, building and pooling the chains, alignment, R-hat and",
    "ESS, the result); front-end share = 1 - advance / wall."),
    as.integer(n), load_avg),
  "",
  "| seed | method | wall s | advance s | EM start s | rest s | front-end share | warned |",
  "|---:|---|---:|---:|---:|---:|---:|---|",
  fmt_row(tab$seed, tab$method, tab$wall, tab$advance, tab$em, tab$rest,
          tab$share, ifelse(tab$warned > 0L,
                            sprintf("yes (%d)", tab$warned), "no")),
  fmt_row("median", "", stats::median(tab$wall), stats::median(tab$advance),
          stats::median(tab$em), stats::median(tab$rest), median_share, ""),
  "",
  sprintf(paste(
    "Target: the front end's own work at most 20 %% of a default fit's wall",
    "time at n = 10^4, K = 3: median %.1f %% — **%s**."),
    median_share, if (holds) "holds" else "misses")
)
writeLines(lines, out)
writeLines(lines)
