#!/usr/bin/env bash
# Builds the fuzz targets with clang (AddressSanitizer, UndefinedBehavior-
# Sanitizer, libFuzzer) and runs each for a bounded time on the committed
# corpus, two at a time.  Any finding fails the script; the input that found
# it is left in build/fuzz/findings, the target's log in build/fuzz/<name>.log.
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

# Runs one target; its status is the script's verdict on it.
run() {
  local target=$1 name=${1#fuzz_}
  local seeds=$root/fuzz/corpus/$name
  [ -d "$seeds" ] || seeds=$root/fuzz/corpus/object  # omfconv reads modules too
  # New inputs go to a scratch folder: the committed corpus is only read.
  local scratch
  scratch=$(mktemp -d)
  local status=0
  "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
    -print_final_stats=1 -artifact_prefix="$findings/$name-" "$scratch" "$seeds" \
    >"$build/$name.log" 2>&1 || status=$?
  rm -rf "$scratch"
  local runs
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/$name.log")
  if [ "$status" -ne 0 ]; then
    echo "fuzz.sh: $target found a fault after ${runs:-?} runs (input in $findings):" >&2
    tail -n 40 "$build/$name.log" >&2
    return 1
  fi
  echo "$target: ${runs:-?} runs in $seconds s, no finding"
}

targets=()
for t in fuzz_object fuzz_deffile fuzz_vkxdump fuzz_omfconv; do
  [ -x "$build/fuzz/$t" ] && targets+=("$t")
done
failed=0
for ((i = 0; i < ${#targets[@]}; i += 2)); do
  pids=()
  for t in "${targets[@]:i:2}"; do
    run "$t" &
    pids+=($!)
  done
  for p in "${pids[@]}"; do wait "$p" || failed=1; done
done
exit $failed
