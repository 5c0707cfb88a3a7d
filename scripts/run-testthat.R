# Runs the package's testthat suite against the installed package and ends
# with "R tests: N passed, N failed", one count per test.
suppressPackageStartupMessages(library(testthat))
library(Vantorel)
res <- as.data.frame(testthat::test_dir(
  "tests/testthat",
  package = "Vantorel",
  load_package = "installed",
  reporter = SummaryReporter$new(show_praise = FALSE),
  stop_on_failure = FALSE
))
bad <- res$failed > 0 | res$error
cat(sprintf("R tests: %d passed, %d failed, %d skipped\n",
            sum(!bad & !res$skipped), sum(bad), sum(res$skipped & !bad)))
