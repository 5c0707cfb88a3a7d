#!/usr/bin/env bash
# Runs every test of the project and closes with one line
# "N passed, N failed" over all of them:
#   - the C++ unit tests of the core (GoogleTest, built with CMake, run by ctest);
#   - a check that the generated Rcpp registration is up to date;
#   - the R tests of the installed package (testthat), one count per test;
#   - the same chains with a user's -O3 -ffp-contract=fast -march=native
#     (scripts/user-flags.sh), one count;
#   - R CMD check --as-cran on the built package, one count.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
lib="$root/.lib"
build="$root/build/cpp"
passed=0
failed=0
mkdir -p "$root/build"

echo "== C++ core tests"
arma_include=$(Rscript -e "cat(system.file('include', package = 'RcppArmadillo'))")
if cmake -S tests/cpp -B "$build" -DARMA_INCLUDE_DIR="$arma_include" >/dev/null &&
   cmake --build "$build" -j2 >"$root/build/cpp-build.log" 2>&1; then
  ctest_out=$(cd "$build" && ctest --output-on-failure -j2 2>&1)
  echo "$ctest_out" | grep -E "tests passed|Failed|FAILED|\*\*\*" | head -50
  total=$(echo "$ctest_out" | sed -n 's/.*tests failed out of \([0-9]*\).*/\1/p')
  bad=$(echo "$ctest_out" | sed -n 's/.*, \([0-9]*\) tests failed out of.*/\1/p')
  total=${total:-0}; bad=${bad:-0}
  passed=$((passed + total - bad)); failed=$((failed + bad))
  [ "$total" -gt 0 ] || failed=$((failed + 1))
else
  tail -30 "$root/build/cpp-build.log"
  echo "C++ test build failed"
  failed=$((failed + 1))
fi

echo "== Generated registration is fresh"
# Regenerates the registration in place and compares it with the committed
# files; afterwards the files are put back as they were, so that the work
# tree is left as it was found (uncommitted edits included).
saved=$(mktemp -d)
cp src/RcppExports.cpp "$saved/RcppExports.cpp"
cp R/RcppExports.R "$saved/RcppExports.R"
if Rscript -e 'invisible(Rcpp::compileAttributes())' >"$root/build/compile-attributes.log" 2>&1 &&
   git diff --exit-code -- src/RcppExports.cpp R/RcppExports.R; then
  echo "RcppExports up to date"; passed=$((passed + 1))
else
  cat "$root/build/compile-attributes.log"
  echo "FAILED: src/RcppExports.cpp or R/RcppExports.R is stale: run Rcpp::compileAttributes() and commit them"
  failed=$((failed + 1))
fi
cmp -s "$saved/RcppExports.cpp" src/RcppExports.cpp || cp "$saved/RcppExports.cpp" src/RcppExports.cpp
cmp -s "$saved/RcppExports.R" R/RcppExports.R || cp "$saved/RcppExports.R" R/RcppExports.R
rm -rf "$saved"

echo "== R package tests"
mkdir -p "$lib"
if R CMD INSTALL --preclean --no-test-load --library="$lib" . >"$root/build/install.log" 2>&1; then
  # NOT_CRAN=true: snapshot tests of printed output run here (R CMD check
  # below runs the suite as CRAN would, where testthat skips them).
  r_counts=$(NOT_CRAN=true R_LIBS="$lib" Rscript scripts/run-testthat.R)
  echo "$r_counts" | sed '$d'
  last=$(echo "$r_counts" | tail -n 1)
  rp=$(echo "$last" | sed -n 's/^R tests: \([0-9]*\) passed, \([0-9]*\) failed.*/\1/p')
  rf=$(echo "$last" | sed -n 's/^R tests: \([0-9]*\) passed, \([0-9]*\) failed.*/\2/p')
  if [ -n "$rp" ]; then
    passed=$((passed + rp)); failed=$((failed + rf))
  else
    echo "$last"; failed=$((failed + 1))
  fi
else
  tail -30 "$root/build/install.log"
  echo "R package install failed"
  failed=$((failed + 1))
fi

# One test: the package and the unit tests built with the compiler flags a
# user may set in ~/.R/Makevars give the same results (several minutes;
# VANTOREL_SKIP_USER_FLAGS=1 leaves it out of a local run).
echo "== Chains under a user's compiler flags"
if [ "${VANTOREL_SKIP_USER_FLAGS:-0}" = 1 ]; then
  echo "skipped (VANTOREL_SKIP_USER_FLAGS=1)"
else
  bash scripts/user-flags.sh >"$root/build/user-flags.log" 2>&1
  case $? in
    0) grep -vE "^==" "$root/build/user-flags.log"; passed=$((passed + 1)) ;;
    77) tail -n 2 "$root/build/user-flags.log" ;;
    *) tail -n 40 "$root/build/user-flags.log"
       echo "FAILED: results under a user's compiler flags (build/user-flags.log)"
       failed=$((failed + 1)) ;;
  esac
fi

echo "== R CMD check --as-cran"
# One test: passes only with no ERROR, no WARNING and no NOTE, except a NOTE
# whose every line is one that only network access could clear (the check
# of future file timestamps needs a time server).
check_dir="$root/build/check"
check_log="$check_dir/Vantorel.Rcheck/00check.log"
CHECK_DIR="$check_dir" bash scripts/check.sh >"$root/build/check.log" 2>&1
if [ ! -f "$check_log" ]; then
  tail -30 "$root/build/check.log"
  echo "FAILED: R CMD build (build/check.log)"
  failed=$((failed + 1))
elif Rscript -e '
    log <- readLines(commandArgs(TRUE)[1])
    block <- cumsum(grepl("^\\* ", log))
    network_only <- "^(unable to verify current time)?$"
    bad <- vapply(split(log, block), function(b) {
      b <- grep("^Status:", b, value = TRUE, invert = TRUE)
      status <- regmatches(b, regexpr("(NOTE|WARNING|ERROR)$", b))
      if (length(status) == 0L) return(FALSE)
      if (status[1] != "NOTE") return(TRUE)
      !all(grepl(network_only, trimws(b[-1])))
    }, logical(1))
    if (any(bad)) {
      writeLines(unlist(split(log, block)[bad]))
      quit(status = 1)
    }
    cat(grep("^Status:", log, value = TRUE), "(network-only notes excepted)\n")
  ' "$check_log"; then
  passed=$((passed + 1))
else
  echo "FAILED: R CMD check --as-cran (full log: $check_log)"
  failed=$((failed + 1))
fi

# The unit tests and the R tests again, built with ASan and UBSan (about
# 5 to 10 minutes; VANTOREL_SKIP_SANITIZE=1 leaves it out of a local run).
echo "== Sanitizers"
if [ "${VANTOREL_SKIP_SANITIZE:-0}" = 1 ]; then
  echo "skipped (VANTOREL_SKIP_SANITIZE=1)"
elif bash scripts/sanitize.sh >"$root/build/sanitize.log" 2>&1; then
  tail -n 5 "$root/build/sanitize.log"; passed=$((passed + 1))
else
  tail -n 60 "$root/build/sanitize.log"
  echo "FAILED: tests under the sanitizers (build/sanitize.log)"
  failed=$((failed + 1))
fi

echo "${passed} passed, ${failed} failed"
[ "$failed" -eq 0 ]
