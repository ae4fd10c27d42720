#!/usr/bin/env bash
# The Debian package: its files and fields, lintian, then installed with apt,
# run from another directory with the source tree out of sight, and removed
# without a trace. The install step runs only as root and only where no other
# mosaika package is installed.
#   package.sh MOSAIKA_DEB SOURCE_DIR
set -euo pipefail
deb=$(realpath "$1")
source_dir=$(realpath "$2")
work=$(mktemp -d /tmp/mosaika-package-XXXXXX)
installed=0
cleanup() {
  if ((installed)); then DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq mosaika >/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
field() { dpkg-deb -f "$deb" "$1"; }

multiarch=$(dpkg-architecture -q DEB_HOST_MULTIARCH)
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' | grep -v '/$' | sort >"$work/files"
for f in /usr/bin/mosaika "/usr/lib/$multiarch/mosaika/mosaika-png.so" /usr/share/man/man1/mosaika.1.gz \
  /usr/share/bash-completion/completions/mosaika /usr/share/zsh/vendor-completions/_mosaika \
  /usr/share/applications/mosaika.desktop /usr/share/icons/hicolor/scalable/apps/mosaika.svg \
  /usr/share/doc/mosaika/copyright /usr/share/doc/mosaika/examples/sample.jpg; do
  grep -qxF "$f" "$work/files" || fail "the package lacks $f"
done
# The program itself needs the C library alone; the modules' libraries are optional.
[[ $(field Depends) =~ ^libc6(\ \([^\)]*\))?$ ]] || fail "Depends is not the C library alone: $(field Depends)"
[[ $(field Recommends) == *libsdl2* && $(field Recommends) == *libpng* ]] ||
  fail "Recommends lacks the window's or the snapshots' library: $(field Recommends)"

if command -v lintian >/dev/null 2>&1; then
  lintian --fail-on error "$deb" >"$work/lintian" 2>&1 || { cat "$work/lintian" >&2; fail "lintian reports errors"; }
  grep -E '^[EW]: ' "$work/lintian" || true
else
  echo "note: lintian is not installed, so the package is not checked with it"
fi

if [ "$(id -u)" != 0 ]; then
  echo "note: not root, so the package is not installed"
  exit 0
fi
if dpkg-query -W -f='${Status}' mosaika 2>/dev/null | grep -q "ok installed" &&
  [ "$(dpkg-query -W -f='${Maintainer}' mosaika)" != "$(field Maintainer)" ]; then
  echo "note: another mosaika package is installed here, so this one is not"
  exit 0
fi
installed=1
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$deb" >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log" >&2; fail "apt-get could not install the package"; }

# From an empty directory, with a plain environment and the source tree hidden.
mkdir "$work/cwd"
hide=()
if unshare -m true 2>/dev/null; then
  hide=(unshare -m sh -c 'mount -t tmpfs none "$0" && exec "$@"' "$source_dir")
else
  echo "note: no mount namespace may be made here, so the source tree stays in sight"
fi
run() { (cd "$work/cwd" && env -i PATH=/usr/bin:/bin HOME="$work" "${hide[@]}" "$@"); }
[ "$(run mosaika --version | sed -n '1s/^mosaika \([^ ]*\).*/\1/p')" = "$(field Version)" ] ||
  fail "the installed mosaika does not report the package's version"
run mosaika -w0 --snapshot=shot.png /usr/share/doc/mosaika/examples/sample.jpg >/dev/null ||
  fail "the installed mosaika did not show the sample"
[ "$(head -c 8 "$work/cwd/shot.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] ||
  fail "the snapshot is not a PNG"
# The README's examples on the installed sample, as a user types them.
grep -E '^mosaika .*/usr/share/doc/mosaika/examples/sample\.jpg' "$source_dir/README.md" >"$work/examples" ||
  fail "the README has no example on the installed sample"
while read -r example; do
  run bash -c "$example" </dev/null >/dev/null 2>"$work/example.err" || fail "the README's '$example' fails: $(cat "$work/example.err")"
done <"$work/examples"
[ "$(run man -w mosaika)" = /usr/share/man/man1/mosaika.1.gz ] || fail "man does not find the page"
run bash -c '. /usr/share/bash-completion/completions/mosaika && complete -p mosaika' >/dev/null ||
  fail "the bash completion does not load"

DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq mosaika >/dev/null
installed=0
! dpkg-query -W -f='${Status}' mosaika 2>/dev/null | grep -q "ok installed" || fail "mosaika is still installed"
while read -r f; do [ ! -e "$f" ] || fail "$f stays after apt-get remove"; done <"$work/files"
for d in "/usr/lib/$multiarch/mosaika" /usr/share/doc/mosaika; do
  [ ! -e "$d" ] || fail "$d stays after apt-get remove"
done
echo "the package installs, runs from anywhere and is removed without a trace"
