#!/usr/bin/env bash
# Builds the viewer and shows the sample picture on the emulated PC-98.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DMOSAIKA_TESTS=OFF -DMOSAIKA_BENCHMARK=OFF >/dev/null
cmake --build build --target mosaika
exec ./build/mosaika "$@" samples/sample.jpg
