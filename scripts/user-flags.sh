#!/usr/bin/env bash
# Shows that the samplers' results do not depend on the compiler flags a
# user may add in ~/.R/Makevars.  R puts the user's CXXFLAGS after the
# package's own, so `-ffp-contract=off` from configure is overridden by a
# `-ffp-contract=fast` there, and with `-march=native` on a CPU with FMA the
# compiler may then fuse a * b + c into one instruction, rounding once
# instead of twice.  The sources forbid that themselves (src/float_model.h,
# included first everywhere); this script proves that they do:
#
#   1. control: with these flags the compiler does fuse a * b + c here, and
#      float_model.h stops it (otherwise there is nothing to prove: exit 77);
#   2. the package installed with a user Makevars carrying the flags, and
#      again with the same flags but -ffp-contract=off: both shared objects
#      hold exactly the same number of fused instructions (the explicit ones
#      of the inline exponential, which reproduces glibc's FMA exp), so the
#      flag added none anywhere, tested or not; and both routines give
#      identical results from the two installs on runs that do not depend
#      on the shuffle of the initial labels (one component, or n = 1);
#   3. the C++ unit tests built with the flags and without -ffp-contract=off
#      anywhere: every test passes, the golden values and the identity with
#      the step-by-step samplers included.
#
# Exit status 0 when all holds, 77 when the control shows no fusing on this
# machine, 1 otherwise.  Takes several minutes (two installs, one build).
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
out="$root/build/user-flags"
user_flags="-O3 -ffp-contract=fast -march=native"
fused='\bv?fn?m(add|sub)[0-9a-z.]*\b|\bfmla\b'
status=0
rm -rf "$out"
mkdir -p "$out"

fused_count() {
  objdump -d --no-show-raw-insn "$1" | grep -cE "$fused"
}

echo "== Control: these flags fuse a * b + c, float_model.h stops it"
cxx=$(R CMD config CXX17)
printf 'double f(double a, double b, double c) { return a * b + c; }\n' \
  >"$out/control.cpp"
printf '#include "float_model.h"\n#include "control.cpp"\n' \
  >"$out/control_model.cpp"
$cxx -std=gnu++17 $user_flags -c "$out/control.cpp" -o "$out/control.o"
$cxx -std=gnu++17 $user_flags -I"$root/src" -I"$out" \
  -c "$out/control_model.cpp" -o "$out/control_model.o"
bare=$(fused_count "$out/control.o")
guarded=$(fused_count "$out/control_model.o")
echo "fused instructions: $bare without float_model.h, $guarded with it"
if [ "$bare" -eq 0 ]; then
  echo "SKIPPED: $cxx does not fuse with '$user_flags' on this CPU"
  exit 77
fi
[ "$guarded" -eq 0 ] || { echo "FAILED: float_model.h does not stop it"; status=1; }

echo "== The package installed with a user Makevars"
# Built from a copy so that no object of an ordinary build is reused or
# left behind.
mkdir -p "$out/pkg"
tar -C "$root" --exclude=./.git --exclude=./build --exclude=./.lib \
  --exclude='*.o' --exclude='*.so' -cf - . | tar -C "$out/pkg" -xf -
for contract in fast off; do
  flags="-O3 -ffp-contract=$contract -march=native"
  printf 'CXXFLAGS = %s\nCXX14FLAGS = %s\nCXX17FLAGS = %s\n' \
    "$flags" "$flags" "$flags" >"$out/Makevars-$contract"
  mkdir -p "$out/lib-$contract"
  if ! MAKEFLAGS=-j2 R_MAKEVARS_USER="$out/Makevars-$contract" \
       R CMD INSTALL --preclean --library="$out/lib-$contract" "$out/pkg" \
       >"$out/install-$contract.log" 2>&1; then
    tail -30 "$out/install-$contract.log"
    echo "FAILED: install with $flags"
    exit 1
  fi
done
# Every compile line must end up with the user's -ffp-contract=fast: the
# last such option on a command line is the one in effect.
compiles=$(grep -E -- ' -c [^ ]+\.cpp' "$out/install-fast.log")
n_compiles=$(echo "$compiles" | grep -c .)
n_fast_last=$(echo "$compiles" |
  sed -E 's/.*(-ffp-contract=[a-z]+).*/\1/' | grep -c -x -- '-ffp-contract=fast')
echo "$n_compiles compiles, $n_fast_last with -ffp-contract=fast in effect"
if [ "$n_compiles" -eq 0 ] || [ "$n_fast_last" -ne "$n_compiles" ]; then
  echo "FAILED: the user's flags were not in effect (see $out/install-fast.log)"
  status=1
fi
so_fast="$out/lib-fast/Vantorel/libs/Vantorel.so"
so_off="$out/lib-off/Vantorel/libs/Vantorel.so"
n_fast=$(fused_count "$so_fast")
n_off=$(fused_count "$so_off")
echo "fused instructions in Vantorel.so: $n_fast with -ffp-contract=fast, $n_off with off"
[ "$n_fast" -eq "$n_off" ] || { echo "FAILED: the flag fused arithmetic"; status=1; }

# Runs whose results do not depend on the shuffle of the initial labels:
# with one component every label is the same, and with n = 1 there is no
# shuffle draw.  Each install runs in its own R process.
cat >"$out/runs.R" <<'REOF'
mh <- getFromNamespace("VT_MH_cpp", "Vantorel")
dir <- getFromNamespace("VT_MH_dirichlet_cpp", "Vantorel")
y <- c(seq(-3, 3, length.out = 37), 8.5, 9.25, 11, 10.5)
runs <- list(
  mh(y, 0, 300L, 100L, 0.5, 7L),
  mh(y, 4, 250L, 0L, 2, -1L),
  dir(y, 0, 300L, 100L, 0.5, 1, 7L),
  dir(y, 4, 250L, 0L, 2, 0.5, 99L),
  mh(2.5, c(0, 1, 5), 60L, 10L, 0.5, 3L),
  dir(2.5, c(0, 1, 5), 60L, 10L, 0.5, 1, 3L)
)
saveRDS(runs, commandArgs(TRUE)[1])
REOF
for contract in fast off; do
  R_LIBS="$out/lib-$contract" Rscript "$out/runs.R" "$out/runs-$contract.rds" ||
    status=1
done
if ! Rscript -e '
  a <- readRDS(commandArgs(TRUE)[1])
  b <- readRDS(commandArgs(TRUE)[2])
  same <- mapply(identical, a, b)
  cat(sum(same), "of", length(same), "runs identical from both installs\n")
  if (!all(same)) quit(status = 1)
' "$out/runs-fast.rds" "$out/runs-off.rds"; then
  echo "FAILED: the two installs give different results"
  status=1
fi

echo "== C++ unit tests built with the user's flags"
arma_include=$(Rscript -e "cat(system.file('include', package = 'RcppArmadillo'))")
if cmake -S tests/cpp -B "$out/cpp" -DARMA_INCLUDE_DIR="$arma_include" \
     -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS="$user_flags" \
     -DVANTOREL_FP_CONTRACT_OFF=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
     >"$out/cmake.log" 2>&1 &&
   cmake --build "$out/cpp" -j2 >"$out/cpp-build.log" 2>&1; then
  if grep -q -- "-ffp-contract=off" "$out/cpp/compile_commands.json"; then
    echo "FAILED: the unit tests were built with -ffp-contract=off"
    status=1
  fi
  if (cd "$out/cpp" && ctest --output-on-failure -j2) >"$out/ctest.log" 2>&1; then
    grep -E "tests passed" "$out/ctest.log"
  else
    grep -E "tests failed|\(Failed\)|Failure" "$out/ctest.log" | head -30
    echo "FAILED: unit tests under the user's flags"
    status=1
  fi
else
  tail -30 "$out/cmake.log" "$out/cpp-build.log"
  echo "FAILED: unit test build with the user's flags"
  status=1
fi

[ "$status" -eq 0 ] && echo "user flags: results unchanged"
exit "$status"
