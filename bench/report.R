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

optional_records <- function(lines, kind, columns) {
  if (!any(startsWith(lines, paste0(kind, "\t")))) return(NULL)
  records(lines, kind, columns)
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
chains <- optional_records(core_lines, "chains",
                           c("sampler", "n", "k", "iters", "runs", "one_wall",
                             "one_cpu", "four_wall", "four_cpu", "apart_wall",
                             "ns_alone", "ns_paired", "exp_ns"))
throughput <- optional_records(peer_lines, "throughput",
                               c("sampler", "n", "k", "n_iter", "runs",
                                 "chains", "threads", "ours_cpu", "ours_wall",
                                 "peer_rate", "ratio"))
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

# The fastest exp() timed in the run, the strictest reference.
fastest_exp <- min(c(sweep$exp_ns, chains$exp_ns))

if (!is.null(chains)) {
  chains$ratio <- chains$four_wall / chains$one_wall
  chains$idle_ratio <- chains$four_cpu / 2 / chains$one_cpu
  chains_table <- data.frame(
    n = n_label(chains$n), K = chains$k, sampler = chains$sampler,
    iterations = chains$iters,
    `1 chain ms` = sig(chains$one_wall * 1e3),
    `4 chains ms` = sig(chains$four_wall * 1e3),
    `4 ÷ 1` = paste0(sig(chains$ratio), "×"),
    `4 ÷ 1 without interleaving` = paste0(sig(chains$apart_wall / chains$one_wall), "×"),
    `4 ÷ 1 from CPU time` = paste0(sig(chains$idle_ratio), "×"),
    `ns alone` = sig(chains$ns_alone),
    `ns interleaved` = sig(chains$ns_paired),
    `interleaving gain` = paste0(sig(chains$ns_alone / chains$ns_paired), "×"),
    `interleaved × fastest exp` = sig(chains$ns_paired / fastest_exp, 2),
    check.names = FALSE)
}
if (!is.null(throughput)) {
  throughput_table <- data.frame(
    n = n_label(throughput$n), sampler = throughput$sampler,
    iterations = throughput$n_iter,
    chains = paste(throughput$chains, "on", throughput$threads, "threads"),
    `ours per CPU second` = sig(throughput$ours_cpu),
    `ours per wall second ÷ threads` = sig(throughput$ours_wall),
    `rnmixGibbs` = sig(throughput$peer_rate),
    `ours faster by` = paste0(sig(throughput$ratio, 2), "×"),
    check.names = FALSE)
}

fits_memory <- memory[memory$sampler %in% c("fit", "mclust"), ]
memory <- memory[memory$sampler %in% c("metropolis", "dirichlet"), ]
memory$limit_mb <- 3 * memory$list_mb + 50
memory_table <- data.frame(
  sampler = memory$sampler, n = n_label(memory$n), K = memory$k,
  `peak above the process before the call (MB)` = sig(memory$peak_mb),
  `returned list (MB)` = sig(memory$list_mb),
  `3 × list + 50 MB` = sig(memory$limit_mb),
  check.names = FALSE)
fits_memory_table <- data.frame(
  fit = ifelse(fits_memory$sampler == "fit", "`fit_mixture(y, k)`",
               "`mclust::Mclust(y, G = k, modelNames = \"V\")`"),
  n = n_label(fits_memory$n), K = fits_memory$k,
  `peak above the process before the call (MB)` = sig(fits_memory$peak_mb),
  `object returned (MB)` = sig(fits_memory$list_mb),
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
                           sig(t_exp$ns_unit / fastest_exp, 2),
                           " × the fastest exp() of the run (", sig(fastest_exp), " ns)")),
    verdict(t_exp$times_exp <= 2.5 & t_exp$ns_unit / fastest_exp <= 2.5)),
  sprintf(
    "- ns per (observation × component × iteration) flat within 1.5× over n = %s: largest spread %s (%s, K = %d) — %s.",
    flat$span[[1L]], sig(max(flat$spread)),
    flat$sampler[[which.max(flat$spread)]], as.integer(flat$k[[which.max(flat$spread)]]),
    verdict(flat$spread <= 1.5)),
  if (nrow(t_peer) > 0L) sprintf(
    "- At least 5× faster per iteration than bayesm::rnmixGibbs at n = 10⁴, K = 3: %s — %s.",
    describe(t_peer, paste0(sig(t_peer$ratio, 2), "×")),
    verdict(t_peer$ratio >= 5)),
  if (!is.null(chains)) sprintf(
    "- 4 chains on 2 threads at most 1.5 × the wall time of 1 chain of the same length (n = %s, K = 3 and 5, both samplers): from %s to %s (from CPU time, as on an idle machine: %s to %s) — %s.",
    paste(n_label(unique(chains$n)), collapse = ", "),
    sig(min(chains$ratio)), sig(max(chains$ratio)),
    sig(min(chains$idle_ratio)), sig(max(chains$idle_ratio)),
    verdict(chains$ratio <= 1.5)),
  if (!is.null(chains) && any(chains$n == 1e5 & chains$k == 5)) {
    t_int <- chains[chains$n == 1e5 & chains$k == 5, ]
    sprintf(
      "- Interleaved, at most 1.5 × the fastest exp() of the run per (observation × component × iteration) per chain at n = 10⁵, K = 5: %s — %s.",
      describe(t_int, paste0(sig(t_int$ns_paired / fastest_exp, 2), " × (",
                             sig(t_int$ns_paired), " ns against ",
                             sig(fastest_exp), " ns; alone ",
                             sig(t_int$ns_alone / fastest_exp, 2), " ×)")),
      verdict(t_int$ns_paired / fastest_exp <= 1.5))
  },
  if (!is.null(throughput)) sprintf(
    "- At least 6× bayesm::rnmixGibbs in chain-iterations per second per core at n = 10⁴, K = 3: %s — %s.",
    describe(throughput, paste0(sig(throughput$ratio, 2), "×")),
    verdict(throughput$ratio >= 6)),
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
  paste("Times are CPU time of the benchmarking process (every routine is",
        "single-threaded except the chains on two threads, which are also",
        "timed by the wall clock), medians of several runs. The machines these runs",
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
                "fastest."), sig(fastest_exp), sig(max(c(sweep$exp_ns, chains$exp_ns)))),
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
  if (!is.null(chains)) c(
    "## Several chains of one fit",
    "",
    paste("Four chains of the same length on the same data (as above, each",
          "with its own seed and shuffle, every iteration kept), advanced as",
          "a fit advances them: `advance_all` on 2 threads, which gives each",
          "thread a pair of chains whose label sweeps run side by side in the",
          "two lanes of the vector registers. \"1 chain\" is one of them",
          "advanced alone on one thread; both are wall-clock times, medians",
          "of rounds in which all variants take turns. \"Without",
          "interleaving\" runs the four chains two at a time, one per",
          "thread. \"From CPU time\" is the CPU time of the four over two",
          "cores against the CPU time of one: the ratio an idle machine",
          "would show, where the wall clock also counts the time the",
          "threads wait for a core taken by other jobs. The ns per",
          "(observation × component × iteration) are per chain, CPU time of",
          "two chains on one thread, one after the other (\"alone\") and",
          "interleaved; whole iterations, setup excluded."),
    "",
    md_table(chains_table),
    ""),
  if (!is.null(throughput)) c(
    "## Throughput of a fit's chains against bayesm::rnmixGibbs",
    "",
    paste("Through R: four chains made by `vt_chain_new` and advanced by one",
          "`vt_chain_advance` call on 2 threads, against `rnmixGibbs` (one",
          "chain, one core) in the rounds above; chain iterations per second",
          "per core: per second of CPU time of all threads (the figure",
          "compared), and per wall-clock second divided by the threads."),
    "",
    md_table(throughput_table),
    ""),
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
  if (nrow(fits_memory) > 0L) c(
    "## Peak memory of a whole fit",
    "",
    paste("The same measure for a default `fit_mixture(y, k)` (4 chains on the",
          "cores available, the default iterations, thinning and start; its",
          "warnings muffled) and, for comparison, mclust's EM for the same",
          "model (a normal mixture with unequal variances), each in its own",
          "fresh Rscript, on the data above with K groups; the object",
          "returned is the fit (`object.size`)."),
    "",
    md_table(fits_memory_table),
    ""),
  "## Targets",
  "",
  targets,
  "")

writeLines(lines, out_md)
writeLines(lines)
