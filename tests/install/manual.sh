#!/usr/bin/env bash
# The manual page and the shell completion know every option that --help
# lists, and man reads the page without a warning.
#   manual.sh MOSAIKA_BINARY SOURCE_DIR
set -euo pipefail
binary=$1
source_dir=$2
page="$source_dir/docs/mosaika.1"
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

# The options as --help lists them today: each line's first word, up to its value.
mapfile -t options < <("$binary" --help | sed -n -E 's/^ +(--[a-z][a-z0-9-]*|-[A-Za-z?]).*/\1/p' | sort -u)
((${#options[@]})) || fail "no option found in --help"
# The page's text without its fonts, and with roff's minus signs as hyphens.
text=$(sed -E 's/\\f[BIRP]//g; s/\\-/-/g; s/\\c$//' "$page")
for o in "${options[@]}"; do
  # A short option stands alone or with its value (-mN), never inside a longer one.
  if [[ $o == --* ]]; then
    grep -qF -- "$o" <<<"$text" || fail "the manual page does not describe $o"
  else
    grep -qE -- "(^|[ ,(])\\$o" <<<"$text" || fail "the manual page does not describe $o"
  fi
  if [[ $o == --* ]]; then
    grep -qE -- "(^|[ \"])$o(=|[ \"]|$)" "$source_dir/dist/mosaika.bash" || fail "bash completion lacks $o"
    grep -qE -- "'(\\([^)]*\\))?\\*?$o[=[]" "$source_dir/dist/_mosaika" || fail "zsh completion lacks $o"
  fi
done

version=$("$binary" --version | sed -n '1s/^mosaika \([^ ]*\).*/\1/p')
grep -q "^\.TH MOSAIKA 1 .* \"mosaika $version\"" "$page" || fail "the manual page is not that of mosaika $version"

if command -v man >/dev/null 2>&1; then
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man warns about the page: $warnings"
else
  echo "note: man is not installed, so the page is not formatted"
fi
((failed == 0)) && echo "the manual page and the completion list every option of --help (${#options[@]})"
exit "$failed"
