#!/usr/bin/env bash
# libjpeg-turbo for WebAssembly, from Debian's source package, built once and
# kept: prints the directory holding include/ and lib/ (libjpeg.a, libturbojpeg.a).
#   tools/web-libjpeg.sh   (MOSAIKA_WEB_CACHE: where builds are kept, default ~/.cache/mosaika-web)
# The first run adds a deb-src entry for the archive the machine already uses
# and installs dpkg-dev when it is missing (as root); later runs build nothing.
set -euo pipefail
cache="${MOSAIKA_WEB_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/mosaika-web}"
say() { echo "web-libjpeg: $*" >&2; }

# The source version the archive offers for the installed library; the
# compiler's version is part of the key too, so an upgrade builds again.
version="$(dpkg-query -W -f='${source:Version}' libjpeg62-turbo 2>/dev/null || true)"
[ -n "$version" ] || version="$(apt-cache policy libjpeg62-turbo | awk '/Candidate:/ {print $2}')"
compiler="$(emcc --version | head -1 | awk '{print $NF == "()" ? $(NF-1) : $NF}')"
key="libjpeg-turbo-${version//[:~]/_}-emcc-$compiler-2"
prefix="$cache/$key"
if [ -f "$prefix/lib/libjpeg.a" ] && [ -f "$prefix/lib/libturbojpeg.a" ] && [ -f "$prefix/include/turbojpeg.h" ]; then
  echo "$prefix"
  exit 0
fi

sources_from_apt() {
  local where="$1"
  if ! command -v dpkg-source >/dev/null; then
    [ "$(id -u)" = 0 ] || { say "dpkg-dev is needed (apt-get install dpkg-dev)"; return 1; }
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends dpkg-dev >&2
  fi
  if ! (cd "$where" && apt-get source --download-only libjpeg-turbo >/dev/null 2>&1); then
    [ "$(id -u)" = 0 ] || { say "no deb-src entry for libjpeg-turbo; add one for your archive"; return 1; }
    # The same archive and suites as the binary packages, for sources.
    local list=/etc/apt/sources.list.d/mosaika-deb-src.sources
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
      sed -n '/^Types:.*deb/,/^$/p' /etc/apt/sources.list.d/debian.sources |
        sed 's/^Types:.*/Types: deb-src/' >"$list"
    elif [ -f /etc/apt/sources.list ]; then
      grep -E '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' >"${list%.sources}.list"
    fi
    say "added deb-src entries for the machine's archive; apt-get update"
    apt-get update >&2
    (cd "$where" && apt-get source --download-only libjpeg-turbo >&2)
  fi
  (cd "$where" && dpkg-source -x --no-check ./libjpeg-turbo_*.dsc src >&2)
}

work="$(mktemp -d "${TMPDIR:-/tmp}/mosaika-libjpeg.XXXXXX")"
trap 'rm -rf "$work"' EXIT
say "building libjpeg-turbo $version for WebAssembly into $prefix"
sources_from_apt "$work"
# The static libraries alone: no SIMD (its x86 assembly is not for wasm), no
# shared library, no tools; TurboJPEG for its lossless transforms.
# Type sizes are given: the configure checks cannot run wasm32 test programs.
emcmake cmake -S "$work/src" -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$work/prefix" \
  -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF -DWITH_TURBOJPEG=ON -DWITH_JAVA=OFF \
  -DSIZE_T=4 -DHAVE_SIZE_T=TRUE -DUNSIGNED_LONG=4 -DHAVE_UNSIGNED_LONG=TRUE \
  -DCMAKE_C_FLAGS="-O2" -DCMAKE_POSITION_INDEPENDENT_CODE=OFF >&2
cmake --build "$work/build" -j "${MOSAIKA_JOBS:-$(nproc)}" --target jpeg-static --target turbojpeg-static >&2
mkdir -p "$work/prefix/lib" "$work/prefix/include"
cp "$work/build/libjpeg.a" "$work/build/libturbojpeg.a" "$work/prefix/lib/"
cp "$work/src/jpeglib.h" "$work/src/jerror.h" "$work/src/jmorecfg.h" "$work/src/turbojpeg.h" "$work/build/jconfig.h" \
  "$work/prefix/include/"
mkdir -p "$cache"
rm -rf "$prefix"
mv "$work/prefix" "$prefix"
echo "$prefix"
