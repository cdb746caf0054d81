#!/usr/bin/env bash
# Builds the fuzz targets with clang (AddressSanitizer, UndefinedBehavior-
# Sanitizer, libFuzzer) and runs each for a bounded time on the committed
# corpus.  Any finding fails the script; its input is left in build/fuzz/findings.
#
#   .ci/fuzz.sh [seconds per target]     (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:-60}
build=$root/build/fuzz
findings=$build/findings

if ! command -v clang++ >/dev/null; then
  echo "fuzz.sh: clang++ is needed" >&2
  exit 1
fi
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DVKX_FUZZ=ON -DVKX_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$build"

mkdir -p "$findings"
status=0
for target in fuzz_object fuzz_deffile fuzz_vkxdump fuzz_omfconv; do
  binary=$build/fuzz/$target
  [ -x "$binary" ] || continue
  name=${target#fuzz_}
  seeds=$root/fuzz/corpus/$name
  [ -d "$seeds" ] || seeds=$root/fuzz/corpus/object  # omfconv reads modules too
  # New inputs go to a scratch folder; the committed corpus is only read.
  scratch=$(mktemp -d)
  echo "== $target: $seconds s on $seeds"
  if ! "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
      -print_final_stats=1 -artifact_prefix="$findings/$name-" "$scratch" "$seeds" \
      2>"$build/$name.log"; then
    echo "fuzz.sh: $target found a fault (input in $findings, log in $build/$name.log)" >&2
    tail -n 60 "$build/$name.log" >&2
    status=1
  fi
  grep -E '^stat::number_of_executed_units' "$build/$name.log" || true
  rm -rf "$scratch"
done
exit $status
