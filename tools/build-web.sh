#!/usr/bin/env bash
# Builds the web page: build-web/ with index.html, page.js, mosaika.js and
# mosaika.wasm (WebAssembly SIMD), mosaika-scalar.js and .wasm (for browsers
# without SIMD), each also as .gz and .br for tools/serve-web.sh.
#   tools/build-web.sh [--tests]   (--tests: also build-web/mosaika_web_tests.js for node)
#   MOSAIKA_WEB_BUILD=DIR builds in DIR instead; MOSAIKA_JOBS=N compiles N at a time.
# Needs Debian's emscripten, brotli and libjpeg-turbo's source package (installed
# when missing, as root); no Emscripten ports, nothing else downloaded.
# libjpeg-turbo's wasm build is kept in ~/.cache/mosaika-web (MOSAIKA_WEB_CACHE).
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/packages.sh
mosaika_packages emscripten dpkg-dev -- brotli
build_dir="${MOSAIKA_WEB_BUILD:-build-web}"
tests=OFF
target=(--target mosaika --target mosaika-scalar)
if [ "${1:-}" = "--tests" ]; then
  tests=ON
  target+=(--target mosaika_web_tests)
fi
command -v emcmake >/dev/null || { echo "build-web: emcmake not found (apt-get install emscripten)" >&2; exit 1; }
# Debian's emscripten finds its JavaScript optimiser's parser (acorn) only here.
export NODE_PATH="${NODE_PATH:-/usr/share/nodejs}"
libjpeg="$(tools/web-libjpeg.sh)"
generator=()
if [ ! -f "$build_dir/CMakeCache.txt" ] && command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
emcmake cmake -S web -B "$build_dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DMOSAIKA_WEB_TESTS="$tests" \
  -DMOSAIKA_WEB_LIBJPEG="$libjpeg" >/dev/null
cmake --build "$build_dir" -j "${MOSAIKA_JOBS:-$(nproc)}" "${target[@]}"

# Served files, precompressed beside themselves (only where they changed).
served=(index.html page.js mosaika.js mosaika.wasm mosaika-scalar.js mosaika-scalar.wasm)
for name in "${served[@]}"; do
  file="$build_dir/$name"
  # Each copy carries its file's own time: tools/serve-web.sh sends only copies as new as their file.
  if [ ! -f "$file.gz" ] || [ "$file" -nt "$file.gz" ]; then gzip -9 -n -k -f "$file" && touch -r "$file" "$file.gz"; fi
  if command -v brotli >/dev/null && { [ ! -f "$file.br" ] || [ "$file" -nt "$file.br" ]; }; then
    brotli -q 11 -k -f "$file" && touch -r "$file" "$file.br"
  fi
done
ls -l "${served[@]/#/$build_dir/}"
