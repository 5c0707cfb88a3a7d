# Fits two classic data sets with both samplers, prints their summaries and
# writes the plots as PNG files to demo-output/ (or to the folder named by
# the environment variable VANTOREL_DEMO_DIR).
#   - Old Faithful eruption durations (datasets::faithful), 2 components;
#   - velocities of 82 galaxies (MASS::galaxies, in km/s), 3 components.
suppressPackageStartupMessages(library(Vantorel))

out_dir <- Sys.getenv("VANTOREL_DEMO_DIR", "demo-output")
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)

data_sets <- list(
  faithful = list(y = quote(faithful$eruptions), k = 2,
                  label = "Old Faithful eruption duration (min)")
)
if (requireNamespace("MASS", quietly = TRUE)) {
  data_sets$galaxies <- list(y = quote(MASS::galaxies), k = 3,
                             label = "Galaxy velocity (km/s)")
} else {
  message("MASS is not installed: the galaxy data are skipped.")
}

# Fixes the seeds that fit_mixture() draws for its chains.  The initial
# labels are shuffled from the system's random source, so the numbers vary
# a little from one run to the next.
set.seed(2024)
written <- character(0)
for (name in names(data_sets)) {
  d <- data_sets[[name]]
  for (method in c("dirichlet", "metropolis")) {
    cat(strrep("=", 72), "\n", sep = "")
    cat(sprintf("%s, %d components, method = \"%s\"\n\n", d$label, d$k, method))
    # Built as a call so that the printed summary shows the data's name.
    fit <- eval(bquote(fit_mixture(.(d$y), k = .(d$k), method = .(method))))
    y <- eval(d$y)
    print(summary(fit))
    if (method == "dirichlet") {
      cat("\nAssignment probabilities of a few values under the fitted mixture:\n")
      grid <- signif(stats::quantile(y, c(0.05, 0.35, 0.65, 0.95), names = FALSE), 3)
      probs <- predict(fit, newdata = grid)
      rownames(probs) <- format(grid)
      print(round(probs, 3))
    }
    cat("\n")
    file <- file.path(out_dir, sprintf("%s-%s.png", name, method))
    grDevices::png(file, width = 1100, height = 460, res = 110)
    graphics::par(mfrow = c(1, 2), mar = c(4.2, 4.2, 2.5, 1))
    plot(fit, xlab = d$label)
    grDevices::dev.off()
    written <- c(written, file)
  }
}
cat(strrep("=", 72), "\n", sep = "")
cat("Plots written to ", normalizePath(out_dir), ":\n",
    paste0("  ", basename(written), collapse = "\n"), "\n", sep = "")
