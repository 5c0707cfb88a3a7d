#!/usr/bin/env bash
# Runs R under valgrind memcheck on scripts/valgrind.R (both routines,
# returning and failing calls, fuzz cases) with the package built as it is
# normally built, and fails when memcheck reports an invalid access, an
# uninitialised value, a bad free or a definitely lost block whose stack
# passes through the package.  Reports from R itself are counted but do not
# fail the run.
#   FUZZ_CASES=n  number of fuzz cases to run under valgrind (default 300)
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
out="$root/build/valgrind"
fuzz_cases=${FUZZ_CASES:-300}
start=$(date +%s)
rm -rf "$out"
mkdir -p "$out/lib" "$out/pkg"

tar -C "$root" --exclude=./.git --exclude=./build --exclude=./.lib \
  --exclude='*.o' --exclude='*.so' -cf - . | tar -C "$out/pkg" -xf -
if ! R CMD INSTALL --library="$out/lib" "$out/pkg" >"$out/install.log" 2>&1; then
  tail -30 "$out/install.log"
  echo "install failed"
  exit 1
fi

log="$out/memcheck.log"
R_LIBS="$out/lib" R -d "valgrind --tool=memcheck --leak-check=full \
  --show-leak-kinds=definite --errors-for-leak-kinds=definite \
  --num-callers=40 --log-file=$log" --vanilla --no-echo \
  -f scripts/valgrind.R --args "$root/tests/fuzz/fuzz.R" "$fuzz_cases" \
  >"$out/R.log" 2>&1
r_status=$?
cat "$out/R.log" | tail -5
status=0
if [ "$r_status" -ne 0 ] || ! grep -q "valgrind calls done" "$out/R.log"; then
  echo "R under valgrind failed (status $r_status)"
  status=1
fi

# One block per report: the lines between two empty "==PID== " lines.  A
# report is the package's when a frame is in its library or its sources.
awk -v out="$out" '
  function flush() {
    if (block != "" && kind != "") {
      total++
      if (block ~ /Vantorel\.so|vantorel::|_Vantorel_|(entry|random|sampler_setup|chain_steps|summaries|samplers|result_lists|RcppExports)\.cpp:/) {
        ours++
        print block > (out "/package-reports.txt")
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
  }' "$log" || status=1
grep -E "ERROR SUMMARY|definitely lost:" "$log" | sed 's/^==[0-9]*== //'
if [ -s "$out/package-reports.txt" ]; then
  head -80 "$out/package-reports.txt"
fi
echo "valgrind took $(( $(date +%s) - start )) s"
exit $status
