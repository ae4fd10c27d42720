#!/usr/bin/env bash
# `cmake --install` into a temporary DESTDIR: exactly the listed files, nothing
# outside DESTDIR, and the installed tree, moved elsewhere and run from another
# directory with the build tree out of sight, finds its modules.
#   install_tree.sh BUILD_DIR "MODULE;MODULE..."
set -euo pipefail
build=$(cd "$1" && pwd)
IFS=';' read -r -a modules <<<"${2:-}"
work=$(mktemp -d /tmp/mosaika-install-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# A prefix that does not exist here: nothing may appear at it.
prefix=/nonexistent-mosaika-prefix-$$
DESTDIR="$work/dest" cmake --install "$build" --prefix "$prefix" >"$work/install.log"
[ ! -e "$prefix" ] || fail "the install wrote to $prefix itself"
[ "$(ls -A "$work/dest")" = "${prefix#/}" ] || fail "DESTDIR holds more than the prefix: $(ls -A "$work/dest")"

root="$work/dest$prefix"
bindir=$(sed -n 's/^CMAKE_INSTALL_BINDIR:PATH=//p' "$build/CMakeCache.txt")
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
expected=("$bindir/mosaika"
  share/man/man1/mosaika.1
  share/bash-completion/completions/mosaika
  share/zsh/vendor-completions/_mosaika
  share/applications/mosaika.desktop
  share/icons/hicolor/scalable/apps/mosaika.svg
  share/doc/mosaika/examples/sample.jpg)
for m in "${modules[@]}"; do [ -n "$m" ] && expected+=("$libdir/mosaika/$m.so"); done
diff -u <(printf '%s\n' "${expected[@]}" | sort) <(cd "$root" && find . ! -type d | sed 's|^\./||' | sort) ||
  fail "the install tree is not the listed files"
[ -x "$root/$bindir/mosaika" ] || fail "the installed mosaika is not executable"

# The tree moved, the build tree hidden, run from an empty directory.
moved="$work/elsewhere/tree"
mkdir -p "$work/elsewhere" "$work/cwd"
mv "$root" "$moved"
hide=()
if unshare -m true 2>/dev/null; then
  hide=(unshare -m sh -c 'mount -t tmpfs none "$0" && exec "$@"' "$build")
else
  echo "note: no mount namespace may be made here, so the build tree stays in sight"
fi
run() { (cd "$work/cwd" && env -u MOSAIKA_MODULE_DIR "${hide[@]}" "$moved/$bindir/mosaika" "$@"); }

[ "$(run --version)" = "$("$build/mosaika" --version)" ] || fail "the installed mosaika reports another version"
if [[ " ${modules[*]} " == *" mosaika-png "* ]]; then
  run --display=none -w0 --snapshot=shot.png "$moved/share/doc/mosaika/examples/sample.jpg" >/dev/null ||
    fail "the installed mosaika did not write its snapshot"
  (cd "$work" && "$build/mosaika" --display=none -w0 --snapshot=built.png "$moved/share/doc/mosaika/examples/sample.jpg" >/dev/null)
  cmp "$work/cwd/shot.png" "$work/built.png" || fail "the installed snapshot differs from the build tree's"

  # A missing module is named with the folders of the installed layout.
  rm "$moved/$libdir/mosaika/mosaika-png.so"
  set +e
  message=$(run --display=none -w0 --snapshot=again.png "$moved/share/doc/mosaika/examples/sample.jpg" 2>&1 >/dev/null)
  code=$?
  set -e
  [ "$code" = 74 ] || fail "a missing snapshot module ended with $code, not 74: $message"
  want="cannot load the module mosaika-png.so: it is in neither $moved/$libdir/mosaika (where mosaika installs them) nor $moved/$bindir (beside the executable)"
  [[ $message == *"$want"* ]] || fail "the message does not say where it looked: $message"
  [ ! -e "$work/cwd/again.png" ] || fail "a snapshot was written without its module"
else
  echo "note: built without libpng, so no snapshot is taken"
fi
echo "the install tree holds the listed files and runs from elsewhere"
