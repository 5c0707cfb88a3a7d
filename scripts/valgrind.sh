#!/usr/bin/env bash
# Runs the compiled code under valgrind memcheck, in two parts:
#   1. R on scripts/valgrind.R, with the package built as it is normally
#      built: both routines returning and failing, through every compiled
#      source (each width of the label sweeps, every range of the inline
#      exponential, the refusals of the setup, ...), then fuzz cases;
#   2. the label-sweep and exponential unit tests (tests/cpp), which also
#      run the sweeps with the library's exp(): R takes the inline
#      exponential wherever the CPU allows it, so part 1 runs only one of
#      the two.
# Fails when memcheck reports an invalid access, an uninitialised value, a
# bad free or a definitely lost block whose stack passes through the
# package's code.  Reports from R itself are counted but do not fail the
# run.  Not part of `make test` (it takes several minutes).
#   FUZZ_CASES=n  number of fuzz cases to run under valgrind (default 300)
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
out="$root/build/valgrind"
fuzz_cases=${FUZZ_CASES:-300}
start=$(date +%s)
rm -rf "$out"
mkdir -p "$out/lib" "$out/pkg"
status=0

memcheck="valgrind --tool=memcheck --leak-check=full --show-leak-kinds=definite \
  --errors-for-leak-kinds=definite --num-callers=40"

# A report is the package's when a frame is in its library or in one of its
# sources (every file under src/, by name).
sources=$(find src -type f \( -name '*.cpp' -o -name '*.h' \) -printf '%f\n' |
  sed 's/\./\\./g' | paste -sd'|' -)
ours_pattern="Vantorel\\.so|vantorel::|_Vantorel_|($sources):"

# Counts the reports of a memcheck log (one block per report: the lines
# between two empty "==PID== " lines) and writes the package's to $2;
# fails when there is one.
package_reports() {
  OURS_RE=$ours_pattern awk -v found="$2" '
    function flush() {
      if (block != "" && kind != "") {
        total++
        if (block ~ ENVIRON["OURS_RE"]) {
          ours++
          print block > found
        }
      }
      block = ""; kind = ""
    }
    /^==[0-9]+== *$/ { flush(); next }
    /^==[0-9]+== / {
      if (block == "" && $0 ~ /Invalid (read|write|free)|Mismatched free|uninitialised|Conditional jump|definitely lost|Syscall param|overlap|Argument .* of function/) kind = $0
      block = block $0 "\n"
    }
    END {
      flush()
      printf "memcheck: %d report(s), %d of them in the package\n", total, ours
      exit ours > 0
    }' "$1"
}

echo "== R calls under memcheck"
tar -C "$root" --exclude=./.git --exclude=./build --exclude=./.lib \
  --exclude='*.o' --exclude='*.so' -cf - . | tar -C "$out/pkg" -xf -
if R CMD INSTALL --library="$out/lib" "$out/pkg" >"$out/install.log" 2>&1; then
  log="$out/memcheck.log"
  R_LIBS="$out/lib" R -d "$memcheck --log-file=$log" --vanilla --no-echo \
    -f scripts/valgrind.R --args "$root/tests/fuzz/fuzz.R" "$fuzz_cases" \
    >"$out/R.log" 2>&1
  r_status=$?
  tail -5 "$out/R.log"
  if [ "$r_status" -ne 0 ] || ! grep -q "valgrind calls done" "$out/R.log"; then
    echo "R under valgrind failed (status $r_status)"
    status=1
  fi
  package_reports "$log" "$out/package-reports.txt" || status=1
  grep -E "ERROR SUMMARY|definitely lost:" "$log" | sed 's/^==[0-9]*== //'
else
  tail -30 "$out/install.log"
  echo "install failed"
  status=1
fi

echo "== Label-sweep and exponential unit tests under memcheck"
arma_include=$(Rscript -e "cat(system.file('include', package = 'RcppArmadillo'))")
if cmake -S tests/cpp -B "$out/cpp" -DARMA_INCLUDE_DIR="$arma_include" \
     -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$out/cmake.log" 2>&1 &&
   cmake --build "$out/cpp" -j2 >"$out/cpp-build.log" 2>&1; then
  log="$out/memcheck-cpp.log"
  # The sweeps with either exponential, and the inline one against the
  # library's.  The other exponential tests are left out: valgrind computes
  # long double in double precision and need not present the CPU's
  # features as they are.
  $memcheck --log-file="$log" "$out/cpp/core_tests" \
    --gtest_filter='*LabelSweep*:Exponential.FusedAgreesWithLibraryBitForBit' \
    >"$out/cpp-tests.log" 2>&1
  t_status=$?
  grep -E "^\[  (PASSED|FAILED|SKIPPED) " "$out/cpp-tests.log"
  if [ "$t_status" -ne 0 ]; then
    tail -30 "$out/cpp-tests.log"
    echo "unit tests under valgrind failed (status $t_status)"
    status=1
  fi
  package_reports "$log" "$out/package-reports-cpp.txt" || status=1
  grep -E "ERROR SUMMARY|definitely lost:" "$log" | sed 's/^==[0-9]*== //'
else
  tail -30 "$out/cmake.log" "$out/cpp-build.log"
  echo "unit-test build failed"
  status=1
fi

for f in "$out/package-reports.txt" "$out/package-reports-cpp.txt"; do
  [ -s "$f" ] && head -80 "$f"
done
echo "valgrind took $(( $(date +%s) - start )) s"
exit $status
