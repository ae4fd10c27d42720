#!/usr/bin/env bash
# The web build's tests: the machine and decoder tests compiled with Emscripten
# and run by node, then the page in headless Chromium against the native build.
#   tests/web/run.sh [NATIVE_MOSAIKA]   (default build/mosaika; MOSAIKA_WEB_BUILD: the web build directory)
set -euo pipefail
cd "$(dirname "$0")/../.."
native="${1:-build/mosaika}"
web="${MOSAIKA_WEB_BUILD:-build-web}"
[ -x "$native" ] || { echo "web tests: no native mosaika at $native (tools/test.sh builds one)" >&2; exit 1; }

echo "== web build with its tests ($web)"
tools/build-web.sh --tests

echo "== machine and decoder tests in wasm (node)"
# Under node, Emscripten's file layer makes a FIFO as a plain file, which these
# two tests of the DOS side's file filter rightly refuse; the page has no FIFOs.
node "$web/mosaika_web_tests.js" --gtest_brief=1 \
  --gtest_filter='-DosFiles.NamesMapOntoHostFiles:DosSearch.ListsOrdinaryFilesInCp932Order'

echo "== the page in headless Chromium against $native"
/usr/bin/python3 tests/web/page_test.py --native "$native" --web "$web"
