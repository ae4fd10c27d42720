#!/usr/bin/env bash
# Prepares the photographs mosaika_bench times the viewer on:
#   set/  the JPEG wallpapers of Debian's lomiri-wallpapers-20.04 and
#         mate-backgrounds packages, baseline files as they are, progressive
#         ones made baseline with jpegtran -copy none (the viewer shows
#         baseline JPEG only);
#   re/   re-encodes of one 5640x3172 photograph with cjpeg -quality 90 at
#         4:2:0, 4:2:2, 4:4:4, greyscale, 4:2:0 with a restart interval of 4
#         MCU rows, and a 1410x793 (1.1 MP) 4:2:0 one;
#   tiny.jpg  an 8x8 picture, for the start-up time.
# The packages are fetched with apt-get download and unpacked with dpkg-deb -x:
# nothing is installed. Needs djpeg, cjpeg, jpegtran (libjpeg-turbo-progs) and
# python3.
#   tools/bench-photos.sh [DIR] [--debs=DIR]
# DIR defaults to ${XDG_CACHE_HOME:-~/.cache}/mosaika-bench; --debs names a
# directory that already holds the two .deb files. A DIR that is complete
# (DIR/READY) is left as it is.
set -euo pipefail

dir=""
debs=""
for arg in "$@"; do
  case "$arg" in
    --debs=*) debs="${arg#--debs=}" ;;
    -*) echo "bench-photos.sh: unknown option $arg" >&2; exit 2 ;;
    *) dir="$arg" ;;
  esac
done
dir="${dir:-${XDG_CACHE_HOME:-$HOME/.cache}/mosaika-bench}"
packages=(lomiri-wallpapers-20.04 mate-backgrounds)
source_photo=Elephants_5640x3172.jpg

if [ -f "$dir/READY" ]; then
  echo "bench-photos: $dir is ready"
  exit 0
fi
for tool in djpeg cjpeg jpegtran python3 dpkg-deb; do
  command -v "$tool" >/dev/null || { echo "bench-photos: needs $tool (apt-get install libjpeg-turbo-progs python3)" >&2; exit 1; }
done
mkdir -p "$dir/debs" "$dir/x" "$dir/set" "$dir/re"
dir="$(cd "$dir" && pwd)"

for p in "${packages[@]}"; do
  if ls "$dir/debs/${p}"_*.deb >/dev/null 2>&1; then continue; fi
  if [ -n "$debs" ] && ls "$debs/${p}"_*.deb >/dev/null 2>&1; then
    cp "$debs/${p}"_*.deb "$dir/debs/"
    continue
  fi
  echo "bench-photos: downloading $p"
  if ! (cd "$dir/debs" && apt-get download "$p"); then
    if [ "$(id -u)" = 0 ]; then
      apt-get update >/dev/null
      (cd "$dir/debs" && apt-get download "$p")
    else
      echo "bench-photos: apt-get download $p failed (run apt-get update as root first)" >&2
      exit 1
    fi
  fi
done
for deb in "$dir"/debs/*.deb; do dpkg-deb -x "$deb" "$dir/x"; done

# SOF2 (or any progressive SOF) before the first scan: a progressive file.
progressive() {
  python3 - "$1" <<'EOF'
import sys
d = open(sys.argv[1], "rb").read()
i = 2
while i + 4 <= len(d):
    if d[i] != 0xFF:
        break
    m = d[i + 1]
    if m in (0xC2, 0xC6, 0xCA, 0xCE):
        sys.exit(0)
    if m == 0xDA:
        break
    i += 2 + (d[i + 2] << 8 | d[i + 3])
sys.exit(1)
EOF
}

find "$dir/x/usr/share/backgrounds" -name '*.jpg' -print0 | sort -z | while IFS= read -r -d '' f; do
  name="$(basename "$f")"
  if progressive "$f"; then
    jpegtran -copy none -outfile "$dir/set/$name" "$f"
  else
    cp "$f" "$dir/set/$name"
  fi
done

src="$dir/set/$source_photo"
[ -f "$src" ] || { echo "bench-photos: $source_photo is not in mate-backgrounds" >&2; exit 1; }
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
djpeg -outfile "$tmp/full.ppm" "$src"
cjpeg -quality 90 -sample 2x2 -outfile "$dir/re/r420.jpg" "$tmp/full.ppm"
cjpeg -quality 90 -sample 2x1 -outfile "$dir/re/r422.jpg" "$tmp/full.ppm"
cjpeg -quality 90 -sample 1x1 -outfile "$dir/re/r444.jpg" "$tmp/full.ppm"
cjpeg -quality 90 -grayscale -outfile "$dir/re/grey.jpg" "$tmp/full.ppm"
cjpeg -quality 90 -sample 2x2 -restart 4 -outfile "$dir/re/restart.jpg" "$tmp/full.ppm"
djpeg -scale 1/4 -outfile "$tmp/quarter.ppm" "$src"
cjpeg -quality 90 -sample 2x2 -outfile "$dir/re/onemp.jpg" "$tmp/quarter.ppm"
python3 - "$tmp/tiny.ppm" <<'EOF'
import sys
pixels = b"".join(bytes((x * 32, y * 32, (x + y) * 16)) for y in range(8) for x in range(8))
open(sys.argv[1], "wb").write(b"P6 8 8 255\n" + pixels)
EOF
cjpeg -quality 90 -outfile "$dir/tiny.jpg" "$tmp/tiny.ppm"
rm -rf "$dir/x"
date -u > "$dir/READY"
echo "bench-photos: $dir has $(ls "$dir/set" | wc -l) photographs, $(ls "$dir/re" | wc -l) re-encodes and tiny.jpg"
