# Peak memory of one call through R, run in a fresh Rscript so nothing else
# has touched the heap:
#
#   Rscript bench/memory.R SAMPLER N K N_ITER
#
# Prints one tab-separated record: memory, sampler, n, K, n_iter, the
# resident size before the call, the peak during it (MB), the size of the
# returned list (MB) and how the peak was taken ("reset" or "lifetime").
#
# The peak is the kernel's high-water mark of resident memory (VmHWM, the
# ru_maxrss of the process), reset just before the call by writing 5 to
# /proc/self/clear_refs, so the data simulation before does not count.
# Where that reset is refused, the peak reported is the process's lifetime
# peak, which can only overstate the call's.
args <- commandArgs(trailingOnly = TRUE)
if (length(args) != 4L) {
  stop("usage: Rscript bench/memory.R SAMPLER N K N_ITER", call. = FALSE)
}
sampler <- args[[1L]]
n <- as.integer(args[[2L]])
k <- as.integer(args[[3L]])
n_iter <- as.integer(args[[4L]])

loadNamespace("Vantorel")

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

result <- if (sampler == "metropolis") {
  .Call("_Vantorel_VT_MH_cpp", y, mu_init, n_iter, 1L, 0.1, 42L,
        PACKAGE = "Vantorel")
} else {
  .Call("_Vantorel_VT_MH_dirichlet_cpp", y, mu_init, n_iter, 1L, 0.1, 1.0,
        42L, PACKAGE = "Vantorel")
}
peak <- status_kb("VmHWM")
list_bytes <- as.numeric(object.size(result))

cat(sprintf("memory\t%s\t%d\t%d\t%d\t%.1f\t%.1f\t%.1f\t%s\n", sampler, n, k,
            n_iter, before / 1024, (peak - before) / 1024, list_bytes / 2^20,
            if (reset) "reset" else "lifetime"))
