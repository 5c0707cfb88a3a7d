#!/usr/bin/env bash
# Builds the C++ unit tests and the R package with AddressSanitizer and
# UndefinedBehaviorSanitizer (gcc) and runs every test under them: ctest,
# then the whole testthat suite, fuzz test included.  Every report ends the
# process that made it (halt_on_error, -fno-sanitize-recover), so a report
# fails a test; the script also fails when a report appears in any output.
#
# R itself is not instrumented: the ASan runtime is preloaded into the R
# processes (the instrumented package cannot be loaded otherwise), and leak
# detection is off there because R keeps memory until exit by design.  The
# unit-test binary is instrumented as a whole, so it runs with leak
# detection on.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
out="$root/build/sanitize"
san="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
start=$(date +%s)
rm -rf "$out"
mkdir -p "$out/lib"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
report_pattern="runtime error:|ERROR: (Address|Leak)Sanitizer|SUMMARY: [A-Za-z]*Sanitizer"
status=0

echo "== C++ core tests (ASan + UBSan)"
arma_include=$(Rscript -e "cat(system.file('include', package = 'RcppArmadillo'))")
if cmake -S tests/cpp -B "$out/cpp" -DARMA_INCLUDE_DIR="$arma_include" \
     -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS="$san" \
     -DCMAKE_EXE_LINKER_FLAGS="$san" >"$out/cmake.log" 2>&1 &&
   cmake --build "$out/cpp" -j2 >"$out/cpp-build.log" 2>&1; then
  (cd "$out/cpp" &&
   ASAN_OPTIONS="detect_leaks=1" ctest --output-on-failure -j2) \
    >"$out/ctest.log" 2>&1 || status=1
  grep -E "tests passed|tests failed" "$out/ctest.log" || status=1
else
  tail -30 "$out/cmake.log" "$out/cpp-build.log"
  echo "C++ test build failed"
  status=1
fi

echo "== R package (ASan + UBSan)"
# The user Makevars adds the sanitizers to R's own compile and link flags;
# the package's PKG_CXXFLAGS (no fused multiply-add) still apply.
cat >"$out/Makevars" <<EOF
CXXFLAGS = -g -O1 $san
CXX14FLAGS = -g -O1 $san
CXX17FLAGS = -g -O1 $san
LDFLAGS = $san
EOF
# Built from a copy so that no object file of an ordinary build is reused
# or left behind.
mkdir -p "$out/pkg"
tar -C "$root" --exclude=./.git --exclude=./build --exclude=./.lib \
  --exclude='*.o' --exclude='*.so' -cf - . | tar -C "$out/pkg" -xf -
# The load test of INSTALL runs without the preloaded runtime, so it is
# skipped; the test run below loads the package.
if MAKEFLAGS=-j2 R_MAKEVARS_USER="$out/Makevars" R CMD INSTALL --no-test-load \
     --library="$out/lib" "$out/pkg" >"$out/install.log" 2>&1; then
  if ! grep -q -- "-fsanitize=address" "$out/install.log"; then
    echo "the package was not compiled with the sanitizers"
    status=1
  fi
  asan_lib=$(gcc -print-file-name=libasan.so)
  r_out=$(LD_PRELOAD="$asan_lib" ASAN_OPTIONS="detect_leaks=0" \
    R_LIBS="$out/lib" Rscript scripts/run-testthat.R 2>&1)
  echo "$r_out" > "$out/testthat.log"
  last=$(echo "$r_out" | tail -n 1)
  echo "$last"
  echo "$last" | grep -q "^R tests: [0-9]* passed, 0 failed" || {
    echo "$r_out" | tail -40
    status=1
  }
else
  tail -30 "$out/install.log"
  echo "sanitized install failed"
  status=1
fi

if grep -E -A30 "$report_pattern" "$out/ctest.log" "$out/testthat.log"; then
  echo "Sanitizer reports found (above)"
  status=1
else
  echo "no sanitizer reports"
fi
echo "sanitize took $(( $(date +%s) - start )) s"
exit $status
