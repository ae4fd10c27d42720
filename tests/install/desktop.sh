#!/usr/bin/env bash
# The desktop entry: desktop-file-validate passes it, and on a desktop (Xvfb
# with openbox) a JPEG opened with it the way a file manager does it (gio,
# with the entry as the default for image/jpeg) shows the window, and several
# files handed over at once are shown in turn.
#   desktop.sh MOSAIKA_BINARY SOURCE_DIR      (exit 77: skipped)
set -uo pipefail
binary=$(realpath "$1")
source_dir=$(realpath "$2")
entry="$source_dir/dist/mosaika.desktop"
skip() { echo "skipped: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }

if command -v desktop-file-validate >/dev/null 2>&1; then
  out=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $out"
  [ -z "$out" ] || fail "desktop-file-validate: $out"
else
  echo "note: desktop-file-validate is not installed"
fi
grep -qx 'Exec=mosaika --display=window %F' "$entry" || fail "the entry does not run mosaika --display=window %F"
for tool in Xvfb openbox xdotool xprop gio; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed"
done

work=$(mktemp -d /tmp/mosaika-desktop-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# A home of its own: mosaika on the PATH, the entry installed for this user and made the default for JPEG.
mkdir -p "$work/bin" "$work/data/applications" "$work/config" "$work/pictures"
ln -s "$binary" "$work/bin/mosaika"
cp "$entry" "$work/data/applications/mosaika.desktop"
printf '[Default Applications]\nimage/jpeg=mosaika.desktop;\n' >"$work/config/mimeapps.list"
cp "$source_dir/samples/sample.jpg" "$work/pictures/first.jpg"
cp "$source_dir/samples/sample.jpg" "$work/pictures/second.jpg"
export HOME=$work XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config XDG_DATA_DIRS=/usr/share
export PATH="$work/bin:$PATH"
unset MOSAIKA_MODULE_DIR WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
# A sanitizer build's leak scan can fail in the threads the X libraries leave.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || skip "Xvfb did not start"
export DISPLAY=":$(head -1 "$work/display")"
openbox >/dev/null 2>&1 &
pids+=($!)
sleep 0.5

# The visible window whose title holds the text, within twenty seconds.
# (The title is UTF-8, which xdotool's search by name does not read: xprop does.)
windowNamed() {
  local w
  for _ in $(seq 400); do
    for w in $(xdotool search --onlyvisible --class mosaika 2>/dev/null); do
      xprop -id "$w" _NET_WM_NAME 2>/dev/null | grep -qF -- "$1" && { echo "$w"; return 0; }
    done
    sleep 0.05
  done
  return 1
}
noWindow() {
  for _ in $(seq 400); do
    xdotool search --onlyvisible --class mosaika >/dev/null 2>&1 || return 0
    sleep 0.05
  done
  return 1
}
# The key typed into the window, once it has the focus.
press() {
  xdotool windowactivate --sync "$1" >/dev/null 2>&1 || xdotool windowfocus --sync "$1" >/dev/null 2>&1
  sleep 0.3
  xdotool key --clearmodifiers "$2"
}

# One file opened as a file manager opens it: the default application for its type.
[ "$(gio mime image/jpeg 2>/dev/null | sed -n 's/^Default application for .*: //p')" = mosaika.desktop ] ||
  fail "the entry is not the default for image/jpeg here: $(gio mime image/jpeg 2>&1)"
gio open "$work/pictures/first.jpg" >>"$work/runs.log" 2>&1 || fail "gio open failed"
w=$(windowNamed first.jpg) || fail "no window shows first.jpg after gio open"
[ -n "${MOSAIKA_DESKTOP_SCREENSHOT:-}" ] && import -window root "$MOSAIKA_DESKTOP_SCREENSHOT"
press "$w" space
noWindow || fail "the window stays after space"

# Two files handed over at once: one run, the pictures in the order given.
gio launch "$work/data/applications/mosaika.desktop" "$work/pictures/first.jpg" "$work/pictures/second.jpg" \
  >>"$work/runs.log" 2>&1 ||
  fail "gio launch failed"
w=$(windowNamed first.jpg) || fail "no window shows first.jpg after gio launch"
press "$w" space
w=$(windowNamed second.jpg) || fail "the second file is not shown after the first"
press "$w" space
noWindow || fail "the window stays after the last file"
echo "the desktop entry opens JPEG files in the window, several in turn"
