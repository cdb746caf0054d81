#!/usr/bin/env bash
# Builds the linker and links the bundled example: assembles its sources,
# converts them, links them and shows the map and the module.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build/release vkxlink vkxdump omfconv
bash examples/build.sh build/release
