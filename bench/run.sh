#!/usr/bin/env bash
# Runs the benchmark: builds the timing binary, times the samplers in C++,
# compares them with bayesm through R, writes bench/results.md and prints it.
# The package must be installed where R finds it (`make bench` installs it
# into .lib first and points R_LIBS there).
#
#   bash bench/run.sh           # the full run, about 25 minutes
#   bash bench/run.sh --quick   # a smaller grid, written under the build dir
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD_DIR:-$root/build/bench}
quick=""
results=$root/bench/results.md
if [ "${1:-}" = "--quick" ]; then
  quick=--quick
  results=$build/results-quick.md
fi

mkdir -p "$build"
{
  printf 'date\t%s\n' "$(date -u '+%Y-%m-%d %H:%M UTC')"
  revision=${BENCH_REVISION:-$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)}
  if [ -z "${BENCH_REVISION:-}" ] && [ -n "$(git -C "$root" status --porcelain -- src 2>/dev/null)" ]; then
    revision="$revision with local changes to src/"
  fi
  printf 'revision\t%s\n' "$revision"
  printf 'cpu\t%s\n' "$(grep -m1 '^model name' /proc/cpuinfo | sed 's/^[^:]*: *//')"
  printf 'cores\t%s\n' "$(nproc)"
  printf 'load\t%s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
  printf 'compiler\t%s\n' "$(${CXX:-c++} --version | head -n1)"
  printf 'libc\t%s\n' "$(ldd --version | head -n1 | sed 's/^ldd //')"
  printf 'r\t%s\n' "$(Rscript -e 'cat(R.version.string)')"
} > "$build/machine.tsv"

cmake -S "$root/bench" -B "$build" -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$build" -j2 > /dev/null

echo "Timing the samplers (C++) ..." >&2
"$build/vantorel_bench" --out "$build/core.tsv" $quick
echo "Timing through R against bayesm::rnmixGibbs, and peak memory ..." >&2
rm -f "$build/peer.tsv"
Rscript "$root/bench/peer.R" "$build/peer.tsv" $quick
Rscript "$root/bench/report.R" "$build/core.tsv" "$build/peer.tsv" \
  "$build/machine.tsv" "$results"
echo "Timing chain objects: chunks and recorded draws ..." >&2
Rscript "$root/bench/chains.R" "$build/chains.md" $quick > /dev/null
{ echo; cat "$build/chains.md"; } >> "$results"
cat "$build/chains.md"
echo "Timing select_k() sequentially and on two workers ..." >&2
Rscript "$root/bench/select_k.R" "$build/select_k.md" $quick > /dev/null
{ echo; cat "$build/select_k.md"; } >> "$results"
cat "$build/select_k.md"
echo "Timing the front end's share of default fits ..." >&2
Rscript "$root/bench/front_end.R" "$build/front_end.md" $quick > /dev/null
{ echo; cat "$build/front_end.md"; } >> "$results"
cat "$build/front_end.md"
echo "Timing the marginal sampler against the Dirichlet sampler and bayesm, and default fits at scale against mclust ..." >&2
grid=scale
if [ -n "$quick" ]; then grid=quick; fi
Rscript "$root/bench/marginal_speed.R" "$build/marginal_bench" \
  "$build/marginal_speed.tsv" "$grid" > /dev/null
Rscript "$root/bench/marginal_scale.R" "$build/marginal_speed.tsv" \
  "$build/marginal_scale.md" $quick > /dev/null
{ echo; cat "$build/marginal_scale.md"; } >> "$results"
cat "$build/marginal_scale.md"
echo "Written to $results" >&2
