# Sourced by tools/run-sample.sh and tools/test.sh: the Debian packages a build
# needs, and the optional ones behind the window, the snapshots and the
# terminal's graphics. As root with apt, what is missing is installed (and
# said); otherwise the one apt-get line is printed, and the build goes on
# without the optional ones.
#   mosaika_packages REQUIRED... -- OPTIONAL...
mosaika_packages() {
  local required=() optional=() into=required p
  for p in "$@"; do
    if [ "$p" = -- ]; then into=optional; continue; fi
    if [ "$into" = required ]; then required+=("$p"); else optional+=("$p"); fi
  done
  # Not Debian: nothing to ask; CMake says what it found.
  command -v dpkg-query >/dev/null 2>&1 || return 0
  local missingRequired=() missingOptional=()
  for p in "${required[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missingRequired+=("$p")
  done
  for p in "${optional[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missingOptional+=("$p")
  done
  local missing=("${missingRequired[@]}" "${missingOptional[@]}")
  ((${#missing[@]})) || return 0
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
    echo "== installing ${missing[*]} (apt-get)"
    export DEBIAN_FRONTEND=noninteractive
    if apt-get update -qq && apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null; then
      return 0
    fi
    echo "== apt-get could not install them" >&2
  fi
  if ((${#missingRequired[@]})); then
    echo "mosaika needs these packages to build; install them with:" >&2
    echo "  sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
  echo "== building without ${missingOptional[*]} (no window, snapshots or terminal graphics from them); to have them:" >&2
  echo "  sudo apt-get install ${missingOptional[*]}" >&2
}
