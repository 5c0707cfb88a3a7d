# Peak memory of one call through R, run in a fresh Rscript so nothing else
# has touched the heap:
#
#   Rscript bench/memory.R WHAT N K [N_ITER]
#
# WHAT is one of
#   metropolis, dirichlet  one call of the sampler's routine through .Call
#                          with N_ITER iterations;
#   fit                    a default fit_mixture(y, k = K) (4 chains, on
#                          the cores available, at most 2 here);
#   marginal               the same with method = "marginal";
#   fit_dirichlet          the same with method = "dirichlet";
#   mclust                 mclust's EM, Mclust(y, G = K, modelNames = "V"),
#                          the same model fitted without MCMC, for comparison.
#
# Prints one tab-separated record: memory, WHAT, n, K, n_iter (0 for fit and
# mclust), the resident size before the call, the peak during it (MB), the
# size of what the call returns (MB) and how the peak was taken ("reset" or
# "lifetime"); then a second record: wall, WHAT, n, K and the elapsed
# seconds of the call.
#
# The peak is the kernel's high-water mark of resident memory (VmHWM, the
# ru_maxrss of the process), reset just before the call by writing 5 to
# /proc/self/clear_refs, so the data simulation before does not count.
# Where that reset is refused, the peak reported is the process's lifetime
# peak, which can only overstate the call's.
args <- commandArgs(trailingOnly = TRUE)
if (!length(args) %in% 3:4) {
  stop("usage: Rscript bench/memory.R WHAT N K [N_ITER]", call. = FALSE)
}
what <- args[[1L]]
n <- as.integer(args[[2L]])
k <- as.integer(args[[3L]])
n_iter <- if (length(args) == 4L) as.integer(args[[4L]]) else 0L
if (!what %in% c("metropolis", "dirichlet", "fit", "marginal", "fit_dirichlet",
                 "mclust")) {
  stop("WHAT must be metropolis, dirichlet, fit, marginal, fit_dirichlet or mclust",
       call. = FALSE)
}

loadNamespace("Vantorel")
# Mclust() finds its own functions on the search path.
if (what == "mclust") suppressPackageStartupMessages(library(mclust))

status_kb <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"),
               value = TRUE)
  as.numeric(sub("[^0-9]*([0-9]+).*", "\\1", line))
}

set.seed(1)
y <- 3 * (sample.int(k, n, replace = TRUE) - 1) + rnorm(n)
mu_init <- 3 * (seq_len(k) - 1)
invisible(gc())

reset <- tryCatch({
  writeLines("5", "/proc/self/clear_refs")
  TRUE
}, error = function(e) FALSE, warning = function(w) FALSE)
before <- status_kb("VmRSS")
started <- proc.time()[["elapsed"]]

result <- switch(what,
  metropolis = .Call("_Vantorel_VT_MH_cpp", y, mu_init, n_iter, 1L, 0.1, 42L,
                     PACKAGE = "Vantorel"),
  dirichlet = .Call("_Vantorel_VT_MH_dirichlet_cpp", y, mu_init, n_iter, 1L,
                    0.1, 1.0, 42L, PACKAGE = "Vantorel"),
  # Warnings about the fit (say, too few effective draws) do not matter here.
  fit = suppressWarnings(Vantorel::fit_mixture(y, k = k, seed = 1L)),
  marginal = suppressWarnings(Vantorel::fit_mixture(y, k = k, seed = 1L,
                                                    method = "marginal")),
  fit_dirichlet = suppressWarnings(Vantorel::fit_mixture(y, k = k, seed = 1L,
                                                         method = "dirichlet")),
  mclust = mclust::Mclust(y, G = k, modelNames = "V", verbose = FALSE))
seconds <- proc.time()[["elapsed"]] - started
peak <- status_kb("VmHWM")
list_bytes <- as.numeric(object.size(result))

cat(sprintf("memory\t%s\t%d\t%d\t%d\t%.1f\t%.1f\t%.1f\t%s\n", what, n, k,
            n_iter, before / 1024, (peak - before) / 1024, list_bytes / 2^20,
            if (reset) "reset" else "lifetime"))
cat(sprintf("wall\t%s\t%d\t%d\t%.2f\n", what, n, k, seconds))
