#!/usr/bin/env bash
# Serves the web page built by tools/build-web.sh on this machine only.
#   tools/serve-web.sh [PORT]   (default 8098)
# Any static server will do: the page needs no special headers.
set -euo pipefail
cd "$(dirname "$0")/.."
port="${1:-8098}"
[ -f build-web/mosaika.wasm ] || { echo "serve-web: build the page first: tools/build-web.sh" >&2; exit 1; }
echo "MOSAIKA: http://127.0.0.1:$port/"
exec python3 -m http.server --bind 127.0.0.1 --directory build-web "$port"
