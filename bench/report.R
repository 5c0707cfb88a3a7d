# Turns the records of bench/bench_core.cpp and bench/peer.R into the
# markdown tables of bench/results.md, checks the performance targets and
# prints the result.
#
#   Rscript bench/report.R CORE_TSV PEER_TSV MACHINE_TSV OUT_MD
args <- commandArgs(trailingOnly = TRUE)
if (length(args) != 4L) {
  stop("usage: Rscript bench/report.R CORE_TSV PEER_TSV MACHINE_TSV OUT_MD",
       call. = FALSE)
}
core_lines <- readLines(args[[1L]])
peer_lines <- readLines(args[[2L]])
machine_lines <- readLines(args[[3L]])
out_md <- args[[4L]]

records <- function(lines, kind, columns) {
  lines <- grep(paste0("^", kind, "\t"), lines, value = TRUE)
  if (length(lines) == 0L) {
    stop("no '", kind, "' records: did the timing run end early?", call. = FALSE)
  }
  fields <- strsplit(lines, "\t", fixed = TRUE)
  df <- as.data.frame(do.call(rbind, lapply(fields, `[`, -1L)),
                      stringsAsFactors = FALSE)
  names(df) <- columns
  for (col in columns) {
    num <- suppressWarnings(as.numeric(df[[col]]))
    if (!anyNA(num)) df[[col]] <- num
  }
  df
}

value_of <- function(kind) {
  as.numeric(sub("^[^\t]*\t", "", grep(paste0("^", kind, "\t"), core_lines,
                                       value = TRUE)))
}
exp_ns <- value_of("exp")
exp_latency_ns <- value_of("exp_latency")
sweep <- records(core_lines, "sweep",
                 c("sampler", "n", "k", "n_iter", "burnin", "runs", "call",
                   "setup", "per_iter", "ns_unit", "exp_ns"))
sweep$times_exp <- sweep$ns_unit / sweep$exp_ns
literal <- records(core_lines, "literal",
                   c("sampler", "n", "k", "n_iter", "burnin", "fast_iter",
                     "literal_iter", "ratio", "call_ratio", "identical"))
peer <- records(peer_lines, "peer",
                c("sampler", "n", "k", "n_iter", "runs", "ours_iter",
                  "bayesm_iter", "ratio"))
memory <- records(peer_lines, "memory",
                  c("sampler", "n", "k", "n_iter", "before_mb", "peak_mb",
                    "list_mb", "how"))
machine <- strsplit(machine_lines, "\t", fixed = TRUE)
machine <- stats::setNames(vapply(machine, `[`, "", 2L),
                           vapply(machine, `[`, "", 1L))

sig <- function(x, digits = 3) {
  vapply(x, function(v) {
    s <- formatC(signif(v, digits), digits = digits, format = "fg", flag = "#")
    sub("\\.$", "", s)
  }, "")
}
n_label <- function(n) {
  vapply(n, function(v) {
    e <- log10(v)
    if (abs(e - round(e)) < 1e-9) paste0("10", c("\u2070", "\u00b9", "\u00b2",
      "\u00b3", "\u2074", "\u2075", "\u2076", "\u2077")[round(e) + 1L])
    else format(v, big.mark = ",", scientific = FALSE)
  }, "")
}
md_table <- function(df) {
  header <- paste0("| ", paste(names(df), collapse = " | "), " |")
  rule <- paste0("|", paste(rep("---:", ncol(df)), collapse = "|"), "|")
  df[] <- lapply(df, function(col) trimws(as.character(col)))
  rows <- do.call(paste, c(df, sep = " | "))
  rows <- paste0("| ", rows, " |")
  c(header, rule, rows)
}
verdict <- function(ok) if (isTRUE(all(ok))) "**holds**" else "**misses**"

# ------------------------------------------------------------ the tables

mh <- sweep[sweep$sampler == "metropolis", ]
di <- sweep[sweep$sampler == "dirichlet", ]
di <- di[match(paste(mh$n, mh$k), paste(di$n, di$k)), ]
grid <- data.frame(
  n = n_label(mh$n), K = mh$k,
  `MH iterations` = mh$n_iter,
  `MH ms/iter` = sig(mh$per_iter * 1e3),
  `MH ns/(obs·comp·iter)` = sig(mh$ns_unit),
  `MH × exp` = sig(mh$times_exp, 2),
  `Dirichlet iterations` = di$n_iter,
  `Dirichlet ms/iter` = sig(di$per_iter * 1e3),
  `Dirichlet ns/(obs·comp·iter)` = sig(di$ns_unit),
  `Dirichlet × exp` = sig(di$times_exp, 2),
  check.names = FALSE)

literal_table <- data.frame(
  n = format(literal$n, big.mark = ",", scientific = FALSE),
  sampler = literal$sampler,
  `literal s/iter` = sig(literal$literal_iter),
  `ours ms/iter` = sig(literal$fast_iter * 1e3),
  `ratio per iteration` = paste0(sig(literal$ratio), "×"),
  `ratio per call` = paste0(sig(literal$call_ratio), "×"),
  `same result` = literal$identical,
  check.names = FALSE)

peer_table <- data.frame(
  n = n_label(peer$n), sampler = peer$sampler, iterations = peer$n_iter,
  `rnmixGibbs ms/iter` = sig(peer$bayesm_iter * 1e3),
  `ours ms/iter` = sig(peer$ours_iter * 1e3),
  `ours faster by` = paste0(sig(peer$ratio, 2), "×"),
  check.names = FALSE)

memory$limit_mb <- 3 * memory$list_mb + 50
memory_table <- data.frame(
  sampler = memory$sampler, n = n_label(memory$n), K = memory$k,
  `peak above the process before the call (MB)` = sig(memory$peak_mb),
  `returned list (MB)` = sig(memory$list_mb),
  `3 × list + 50 MB` = sig(memory$limit_mb),
  check.names = FALSE)

# ------------------------------------------------------------ the targets

pick <- function(df, s, n) df[df$sampler == s & df$n == n, ]
t_literal <- literal[literal$n == 20000 & literal$k == 3, ]
t_exp <- sweep[sweep$n == 1e5 & sweep$k == 5, ]
flat <- do.call(rbind, lapply(split(sweep, paste(sweep$sampler, sweep$k)),
  function(d) data.frame(sampler = d$sampler[[1L]], k = d$k[[1L]],
                         spread = max(d$ns_unit) / min(d$ns_unit),
                         span = paste(n_label(min(d$n)), "to", n_label(max(d$n))))))
t_peer <- peer[peer$n == 1e4, ]

describe <- function(df, value) {
  paste(sprintf("%s %s", df$sampler, value), collapse = ", ")
}
targets <- c(
  if (nrow(t_literal) > 0L) sprintf(
    "- At least 100× faster than the literal implementation at n = 20,000, K = 3: %s — %s.",
    describe(t_literal, paste0(sig(t_literal$ratio), "×")),
    verdict(t_literal$ratio >= 100 & t_literal$identical == "yes")),
  # Judged against the fastest exp() of the run as well as the one timed
  # alongside: exp() swings more than the samplers between these machines'
  # quiet and busy moments, and the fastest is the stricter reference.
  if (nrow(t_exp) > 0L) sprintf(
    "- At most 2.5 × exp() per (observation × component × iteration) at n = 10⁵, K = 5: %s — %s.",
    describe(t_exp, paste0(sig(t_exp$times_exp, 2), " × the exp() timed alongside (",
                           sig(t_exp$ns_unit), " ns against ", sig(t_exp$exp_ns), " ns), ",
                           sig(t_exp$ns_unit / min(sweep$exp_ns), 2),
                           " × the fastest exp() of the run (", sig(min(sweep$exp_ns)), " ns)")),
    verdict(t_exp$times_exp <= 2.5 & t_exp$ns_unit / min(sweep$exp_ns) <= 2.5)),
  sprintf(
    "- ns per (observation × component × iteration) flat within 1.5× over n = %s: largest spread %s (%s, K = %d) — %s.",
    flat$span[[1L]], sig(max(flat$spread)),
    flat$sampler[[which.max(flat$spread)]], as.integer(flat$k[[which.max(flat$spread)]]),
    verdict(flat$spread <= 1.5)),
  if (nrow(t_peer) > 0L) sprintf(
    "- At least 5× faster per iteration than bayesm::rnmixGibbs at n = 10⁴, K = 3: %s — %s.",
    describe(t_peer, paste0(sig(t_peer$ratio, 2), "×")),
    verdict(t_peer$ratio >= 5)),
  if (nrow(memory) > 0L) sprintf(
    "- Peak memory of a call at most 3 × the returned list + 50 MB (n = %s, K = %d): %s — %s.",
    n_label(memory$n[[1L]]), as.integer(memory$k[[1L]]),
    describe(memory, paste0(sig(memory$peak_mb), " MB against ", sig(memory$limit_mb), " MB")),
    verdict(memory$peak_mb <= memory$limit_mb)))

# ------------------------------------------------------------ the page

lines <- c(
  "# Benchmark results",
  "",
  sprintf("Written by `make bench` on %s, sources at commit %s.",
          machine[["date"]], machine[["revision"]]),
  sprintf("Machine: %s, %s cores, load average %s when the run started; %s; %s; %s.",
          machine[["cpu"]], machine[["cores"]], machine[["load"]],
          machine[["compiler"]], machine[["libc"]], machine[["r"]]),
  "",
  paste("Times are CPU time of the benchmarking process (every routine here is",
        "single-threaded), medians of several runs. The machines these runs",
        "share their cores with other jobs: waiting for a core is not",
        "counted, but contention for caches and memory bandwidth is, and",
        "absolute figures vary by up to 2× from one run to the next. Ratios",
        "measured side by side in the same run (against exp(), the literal",
        "implementation and bayesm) are steadier than the absolute times."),
  "",
  "## The reference: one exp()",
  "",
  sprintf(paste("One `exp()` costs **%s ns** here (a loop over 4096 arguments",
                "uniform in [−30, 0], the range of the label sweep's score",
                "differences, with the results summed; median of 7 at the start",
                "of the run). That is the cost of a call when several calls can",
                "overlap; one call that waits for the result of the previous one",
                "takes %s ns (its latency)."), sig(exp_ns), sig(exp_latency_ns)),
  sprintf(paste("exp() is timed again between the timed calls of every case",
                "below, and each case is compared with the exp() timed alongside",
                "it: over this run those timings ranged from %s to %s ns. On",
                "these shared machines exp() has been seen to run at about 3.5 ns",
                "at some times and about 6 ns at others, while the samplers'",
                "times move much less, so \"× exp\" is highest when exp() is",
                "fastest."), sig(min(sweep$exp_ns)), sig(max(sweep$exp_ns))),
  paste("The label sweep needs K − 1 exp() per observation, so its floor is",
        "somewhat under one exp() per (observation × component)."),
  "",
  "## Cost per iteration",
  "",
  paste("Simulated well-mixed mixtures: K unit-variance components with means",
        "0, 3, 6, … and equal weights; `mu_init` at the true means,",
        "`proposal_sd` 0.1, `alpha` 1, `burnin` = iterations / 5. Time per",
        "iteration = (median call with the iterations − median call with",
        "none) / iterations, so setup and summaries are left out; the number",
        "of iterations is chosen per case so that they take about 0.3 s and",
        "at least four times the setup. \"× exp\" divides the ns per",
        "(observation × component × iteration) by the cost of one exp() timed",
        "between the same calls."),
  "",
  md_table(grid),
  "",
  "## Against the literal implementation",
  "",
  paste("The plain recounting samplers of the test tree",
        "(`tests/cpp/support/literal_samplers.cpp`), called with the same",
        "data, means, seed and pinned shuffle as ours, so they run the same",
        "chains; K = 3, 3 iterations, `burnin` 1. \"Same result\" compares",
        "every element of the two results (NaN for NaN)."),
  "",
  md_table(literal_table),
  "",
  "## Against bayesm::rnmixGibbs",
  "",
  paste("Through R: `bayesm::rnmixGibbs` (Debian's r-cran-bayesm, its default",
        "prior, `keep = 1`) and our two routines through `.Call`, on the same",
        "data (K = 3 unit-variance components at 0, 3, 6), with the same K",
        "and number of iterations, every iteration kept; whole calls, CPU",
        "time per iteration, the three routines interleaved in each of 5",
        "rounds and the medians taken."),
  "",
  md_table(peer_table),
  "",
  "## Peak memory of the largest case",
  "",
  paste("One call through `.Call` in a fresh Rscript (`bench/memory.R`, 3",
        "iterations): the kernel's high-water mark of resident memory",
        "(VmHWM, i.e. ru_maxrss), reset just before the call, minus the",
        "resident size just before it; against the size of the list the call",
        "returns (`object.size`).",
        if (any(memory$how != "reset")) paste("Here the high-water mark",
          "could not be reset, so the peak shown is the whole process's and",
          "can only overstate the call's.")),
  "",
  md_table(memory_table),
  "",
  "## Targets",
  "",
  targets,
  "")

writeLines(lines, out_md)
writeLines(lines)
