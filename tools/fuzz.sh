#!/usr/bin/env bash
# Builds one libFuzzer target and runs it on many cores.
#   tools/fuzz.sh TARGET SECONDS JOBS [LIBFUZZER_FLAG...]
# TARGET is walk, machine or keys. The build has no sanitizers unless
# MOSAIKA_FUZZ_SANITIZE=ON (AddressSanitizer and UBSan, about a third the speed).
# The corpus grows in build-fuzz*/runs/TARGET/corpus, starting from the seeds in
# fuzz/corpus/TARGET, which stay as they are; faults land in .../artifacts and
# the run goes on past them. Minimise the seeds again with
#   build-fuzz/mosaika_fuzz_TARGET -merge=1 NEW_DIR fuzz/corpus/TARGET build-fuzz/runs/TARGET/corpus
set -euo pipefail
cd "$(dirname "$0")/.."
if (($# < 3)); then
  echo "usage: tools/fuzz.sh walk|machine|keys SECONDS JOBS [LIBFUZZER_FLAG...]" >&2
  exit 2
fi
target="$1" seconds="$2" jobs="$3"
shift 3
case "$target" in walk | machine | keys) ;; *)
  echo "tools/fuzz.sh: no fuzz target '$target' (walk, machine, keys)" >&2
  exit 2
  ;;
esac
sanitize="${MOSAIKA_FUZZ_SANITIZE:-OFF}"
build=build-fuzz
[ "$sanitize" = ON ] && build=build-fuzz-asan
generator=()
if [ ! -f "$build/CMakeCache.txt" ] && command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
cmake -S . -B "$build" "${generator[@]}" -DCMAKE_CXX_COMPILER=clang++ -DMOSAIKA_FUZZ=ON \
  -DMOSAIKA_FUZZ_SANITIZE="$sanitize" -DMOSAIKA_TESTS=OFF -DMOSAIKA_BENCHMARK=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target "mosaika_fuzz_$target"

work="$build/runs/$target"
mkdir -p "$work/corpus" "$work/artifacts"
echo "== mosaika_fuzz_$target: $seconds s on $jobs jobs, corpus $work/corpus"
dict=()
[ -f "fuzz/$target.dict" ] && dict=(-dict="fuzz/$target.dict")
status=0
"$build/mosaika_fuzz_$target" "${dict[@]}" -fork="$jobs" -ignore_crashes=1 -max_total_time="$seconds" -max_len=4096 \
  -timeout=20 -rss_limit_mb=2048 -artifact_prefix="$work/artifacts/" "$@" \
  "$work/corpus" "fuzz/corpus/$target" || status=$?
found=$(find "$work/artifacts" -type f | wc -l)
echo "== $found artifacts in $work/artifacts"
exit $((status != 0 || found != 0))
