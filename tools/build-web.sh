#!/usr/bin/env bash
# Builds the web page: build-web/ with index.html, page.js, mosaika.js and mosaika.wasm.
#   tools/build-web.sh [--tests]   (--tests: also build-web/mosaika_web_tests.js for node)
#   MOSAIKA_WEB_BUILD=DIR builds in DIR instead; MOSAIKA_JOBS=N compiles N at a time.
# Needs Debian's emscripten (apt-get install emscripten); no ports, nothing downloaded.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${MOSAIKA_WEB_BUILD:-build-web}"
tests=OFF
target=(--target mosaika)
if [ "${1:-}" = "--tests" ]; then
  tests=ON
  target=(--target mosaika --target mosaika_web_tests)
fi
command -v emcmake >/dev/null || { echo "build-web: emcmake not found (apt-get install emscripten)" >&2; exit 1; }
# Debian's emscripten finds its JavaScript optimiser's parser (acorn) only here.
export NODE_PATH="${NODE_PATH:-/usr/share/nodejs}"
generator=()
if [ ! -f "$build_dir/CMakeCache.txt" ] && command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
emcmake cmake -S web -B "$build_dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DMOSAIKA_WEB_TESTS="$tests" >/dev/null
cmake --build "$build_dir" -j "${MOSAIKA_JOBS:-$(nproc)}" "${target[@]}"
ls -l "$build_dir"/index.html "$build_dir"/page.js "$build_dir"/mosaika.js "$build_dir"/mosaika.wasm
