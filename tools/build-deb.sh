#!/usr/bin/env bash
# Builds the Debian package mosaika_<version>_<arch>.deb from this tree.
#   tools/build-deb.sh [OUT_DIR]     (OUT_DIR defaults to build-deb in the tree)
# The tree is copied to a scratch folder first, so the build leaves nothing in
# it; the package's version is the one the program reports, which
# debian/changelog must carry.
set -euo pipefail
# OUT_DIR as the caller named it, relative to where the caller stands.
out=${1:-$(dirname "$0")/../build-deb}
mkdir -p "$out"
out=$(cd "$out" && pwd)
cd "$(dirname "$0")/.."
. tools/packages.sh
mosaika_packages dpkg-dev debhelper fakeroot cmake ninja-build g++ pkgconf libpng-dev libsdl2-dev libchafa-dev \
  libjpeg62-turbo-dev libturbojpeg0-dev --

stage=$(mktemp -d /tmp/mosaika-deb-XXXXXX)
trap 'rm -rf "$stage"' EXIT
mkdir "$stage/mosaika"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  # Every file of the tree that is not ignored (build folders are), committed or not.
  git ls-files -z --cached --others --exclude-standard |
    tar --null -T - --ignore-failed-read -cf - 2>/dev/null | tar -C "$stage/mosaika" -xf -
else
  tar --exclude='./build*' -cf - . | tar -C "$stage/mosaika" -xf -
fi

version=$(dpkg-parsechangelog -l debian/changelog -S Version)
arch=$(dpkg-architecture -q DEB_HOST_ARCH)
deb="mosaika_${version}_${arch}.deb"
echo "== building $deb"
(cd "$stage/mosaika" && dpkg-buildpackage -b -us -uc -j"${MOSAIKA_JOBS:-$(nproc)}" >"$stage/build.log" 2>&1) || {
  tail -40 "$stage/build.log" >&2
  echo "dpkg-buildpackage failed (the log's end is above)" >&2
  exit 1
}

# The package's version is the program's own.
dpkg-deb -x "$stage/$deb" "$stage/unpacked"
reported=$("$stage/unpacked/usr/bin/mosaika" --version | sed -n '1s/^mosaika \([^ ]*\).*/\1/p')
if [ "$reported" != "$version" ]; then
  echo "the program reports version '$reported' but debian/changelog says '$version': add a changelog entry" >&2
  exit 1
fi
cp "$stage/$deb" "$out/"
echo "$out/$deb"
