#!/usr/bin/env bash
# Bash completion of mosaika's command line, as bash calls it: a table of
# what is typed before the cursor and what is offered.
#   completion.sh SOURCE_DIR
set -uo pipefail
source_dir=$(cd "$1" && pwd)
work=$(mktemp -d /tmp/mosaika-completion-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir sub "dir with space"
touch a.jpg B.JPEG c.Jpg d.png e.jpeg.txt sub/x.JPG sub/y.gif "dir with space/z.jpeg" shot.png

# shellcheck source=/dev/null
. "$source_dir/dist/mosaika.bash"
offered() {
  COMP_LINE=$1
  COMP_POINT=${#1}
  COMPREPLY=()
  _mosaika 2>/dev/null
  printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd' '
}

failed=0
check() {
  local got
  got=$(offered "$1")
  if [ "$got" != "$2" ]; then
    echo "FAIL: '$1' offers '$got', not '$2'" >&2
    failed=1
  fi
}
check "mosaika --disp" "--display="
check "mosaika --display=" "auto none terminal window"
check "mosaika --display=t" "terminal"
check "mosaika -w0 --display=window --board=" "0 1 2 3 4 5"
check "mosaika --terminal-graphics=s" "sixel"
check "mosaika --console=" "sjis utf8"
check "mosaika --vram=" "1 2 4"
check "mosaika --no-" "--no-board"
check "mosaika --as" "--as-is"
check "mosaika -m" "-m0 -m1 -m2 -m3 -m5 -m6 -m8"
check "mosaika -d" "-d0 -d1 -d2 -d3 -d4 -d5 -d6"
check "mosaika -m6 -w" "-w0 -w1"
check "mosaika " "B.JPEG a.jpg c.Jpg dir with space sub"
check "mosaika -m6 c" "c.Jpg"
check "mosaika sub/" "sub/x.JPG"
check "mosaika --snapshot=s" "shot.png sub"
# Where '=' does not end a word, the whole word is replaced.
COMP_WORDBREAKS=${COMP_WORDBREAKS//=/}
check "mosaika --display=w" "--display=window"
((failed == 0)) && echo "bash completion offers what each case expects"
exit "$failed"
