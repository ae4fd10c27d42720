#!/usr/bin/env bash
# Checks that every vector level of the pixel paths fills video memory exactly as
# the scalar form does: the --dump-vram of every output mode, per picture, must be
# byte-identical between MOSAIKA_SIMD=scalar, sse2 and the default (the best the
# processor has).
#   tools/check-simd.sh [-b BINARY] [-r REFERENCE_BINARY] [-o "VIEWER OPTIONS"] PICTURE...
# With -r, each dump is also compared with that of another build (say, the one
# before a change), run at its own default level.
set -euo pipefail
binary="$(dirname "$0")/../build/mosaika"
reference=""
options=""
while getopts "b:r:o:" flag; do
    case "$flag" in
        b) binary="$OPTARG" ;;
        r) reference="$OPTARG" ;;
        o) options="$OPTARG" ;;
        *) exit 2 ;;
    esac
done
shift $((OPTIND - 1))
if [ $# -eq 0 ]; then
    echo "usage: $0 [-b BINARY] [-r REFERENCE_BINARY] [-o OPTIONS] PICTURE..." >&2
    exit 2
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

dump() {  # dump OUT BINARY LEVEL MODE PICTURE
    local out="$1" bin="$2" level="$3" mode="$4" picture="$5"
    # The viewer takes a leading "/" for an option; a drive letter names the host path.
    case "$picture" in /*) picture="c:$picture" ;; esac
    # shellcheck disable=SC2086
    if [ -n "$level" ]; then
        MOSAIKA_SIMD="$level" "$bin" --display=none --dump-vram="$out" -w0 -i0 -m"$mode" $options "$picture" >/dev/null
    else
        env -u MOSAIKA_SIMD "$bin" --display=none --dump-vram="$out" -w0 -i0 -m"$mode" $options "$picture" >/dev/null
    fi
}

failures=0
for picture in "$@"; do
    for mode in 0 1 2 3 5 6 8; do
        dump "$work/scalar" "$binary" scalar "$mode" "$picture"
        for level in sse2 ""; do
            dump "$work/vector" "$binary" "$level" "$mode" "$picture"
            if ! cmp -s "$work/scalar" "$work/vector"; then
                echo "DIFFERS: $picture mode $mode at ${level:-the default level}"
                failures=$((failures + 1))
            fi
        done
        if [ -n "$reference" ]; then
            dump "$work/reference" "$reference" "" "$mode" "$picture"
            if ! cmp -s "$work/scalar" "$work/reference"; then
                echo "DIFFERS FROM THE REFERENCE BUILD: $picture mode $mode"
                failures=$((failures + 1))
            fi
        fi
    done
    echo "checked $picture"
done
if [ "$failures" -ne 0 ]; then
    echo "$failures dumps differ"
    exit 1
fi
echo "every dump matches"
