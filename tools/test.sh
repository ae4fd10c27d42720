#!/usr/bin/env bash
# Builds everything and runs the tests.
#   tools/test.sh [BUILD_DIR [CMAKE_OPTION...]]   (BUILD_DIR defaults to build)
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/packages.sh
mosaika_packages g++ cmake libgtest-dev libjpeg62-turbo-dev -- ninja-build pkg-config libsdl2-dev libpng-dev \
  libturbojpeg0-dev \
  libchafa-dev
build_dir="${1:-build}"
shift || true
jobs="$(nproc)"
generator=()
if [ ! -f "$build_dir/CMakeCache.txt" ] && command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
# The tests are switched on whatever an earlier configuration of the directory said.
cmake -S . -B "$build_dir" "${generator[@]}" -DMOSAIKA_TESTS=ON "$@"
cmake --build "$build_dir" -j "$jobs"
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs"
