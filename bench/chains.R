# What chain objects cost on top of their iterations, through R as the
# front end drives them: advancing in chunks of about half a second
# instead of in one call, and recording draws (trace, log-likelihood and
# the per-observation WAIC sums) every `thin` kept iterations.
#
#   Rscript bench/chains.R OUT.md [--quick]
# Writes a markdown table to OUT.md and prints it.
args <- commandArgs(TRUE)
out <- args[1]
quick <- "--quick" %in% args
ns <- asNamespace("Vantorel")

cpu <- function(expr) {
  t <- proc.time()
  force(expr)
  d <- proc.time() - t
  d[["user.self"]] + d[["sys.self"]]
}

simulate <- function(n, k) {
  set.seed(1)
  centres <- 3 * seq_len(k)
  sort(rnorm(n, centres[sample.int(k, n, replace = TRUE)]))
}

new_chain <- function(y, k, method, n_iter, thin = 0L, pointwise = FALSE) {
  ns$vt_chain_new(y, 3 * seq_len(k), method, n_iter, 0L, 0.01, 1, 7L, 11L,
                  as.integer(thin), pointwise, thin > 0L)
}

# Median over `reps` runs of the CPU time of n_iter iterations, advanced in
# chunks of `chunk` iterations.
time_run <- function(y, k, method, n_iter, chunk, reps, ...) {
  stats::median(vapply(seq_len(reps), function(r) {
    ch <- new_chain(y, k, method, n_iter, ...)
    cpu(repeat {
      if (ns$vt_chain_advance(list(ch), chunk, 1L) == 0L) break
    })
  }, numeric(1)))
}

sizes <- if (quick) c(1e4, 1e5) else c(1e5, 1e6)
k <- 10L
reps <- if (quick) 2L else 3L
rows <- list()
for (n in sizes) {
  y <- simulate(n, k)
  for (method in c("metropolis", "dirichlet")) {
    # Iterations of about 4 s in all, chunks of about 0.5 s.
    per_iter <- cpu(ns$vt_chain_advance(list(new_chain(y, k, method, 3L)),
                                        3L, 1L)) / 3
    n_iter <- max(8L, as.integer(round(4 / per_iter)))
    chunk <- max(1L, as.integer(round(0.5 / per_iter)))
    whole <- time_run(y, k, method, n_iter, n_iter, reps)
    chunked <- time_run(y, k, method, n_iter, chunk, reps)
    rec1 <- time_run(y, k, method, n_iter, n_iter, reps, thin = 1L,
                     pointwise = TRUE)
    rec10 <- time_run(y, k, method, n_iter, n_iter, reps, thin = 10L,
                      pointwise = TRUE)
    rows[[length(rows) + 1L]] <- data.frame(
      n = format(n, scientific = TRUE), K = k, method = method,
      iterations = n_iter, chunk = chunk,
      ms_per_iter = sprintf("%.2f", 1000 * whole / n_iter),
      chunking = sprintf("%+.1f %%", 100 * (chunked / whole - 1)),
      record_every = sprintf("%+.1f %%", 100 * (rec1 / whole - 1)),
      record_thin10 = sprintf("%+.1f %%", 100 * (rec10 / whole - 1))
    )
  }
}
tab <- do.call(rbind, rows)
lines <- c(
  "## Chain objects: chunking and recording",
  "",
  paste("CPU time through R, medians of", reps, "runs; the cost is relative",
        "to the same iterations advanced in one call without records.",
        "`chunking`: chunks of about 0.5 s; `record_every`: a draw (trace,",
        "log-likelihood, WAIC sums) at every kept iteration;",
        "`record_thin10`: at every 10th."),
  "",
  paste0("| ", paste(names(tab), collapse = " | "), " |"),
  paste0("|", paste(rep("---:", ncol(tab)), collapse = "|"), "|"),
  apply(tab, 1, function(r) paste0("| ", paste(r, collapse = " | "), " |"))
)
writeLines(lines, out)
writeLines(lines)
