#!/usr/bin/env bash
# Builds the viewer and shows the sample picture on the emulated PC-98.
#   tools/run-sample.sh [OPTION...]   (options go to mosaika before the file name)
set -euo pipefail
cd "$(dirname "$0")/.."
generator=()
if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
if [ ! -f build/CMakeCache.txt ]; then cmake -S . -B build "${generator[@]}" >/dev/null; fi
cmake --build build --target mosaika -j "$(nproc)"
exec ./build/mosaika "$@" samples/sample.jpg
