#!/usr/bin/env bash
# Builds the viewer and shows the sample picture on the emulated PC-98.
#   tools/run-sample.sh [OPTION...]   (options go to mosaika before the file name)
# mosaika runs where the caller stands, so relative output paths (--snapshot=shot.png) land there.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
. "$root/tools/packages.sh"
mosaika_packages g++ cmake -- ninja-build pkg-config libsdl2-dev libpng-dev libchafa-dev libjpeg62-turbo-dev \
  libturbojpeg0-dev
(
  cd "$root"
  generator=()
  if [ ! -f build/CMakeCache.txt ] && command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
  # Configured every time: packages installed since the last run are found.
  configured="$(cmake -S . -B build "${generator[@]}")"
  grep "mosaika front ends" <<<"$configured" || true
  cmake --build build --target mosaika -j "$(nproc)"
)
exec "$root/build/mosaika" "$@" "$root/samples/sample.jpg"
