#!/usr/bin/env bash
# Builds the fuzz targets (tests/fuzz, clang + libFuzzer) and runs each for SECONDS (default 30),
# starting from its committed corpus in tests/fuzz/corpus/<target>; what a run adds goes to
# build/fuzz/corpus/<target>, never into the repository. Fails when a target crashes, leaks, times
# out or breaks one of its invariants; the input that did it is in build/fuzz/artifacts.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(tray_status port_text navigation line_splitter http_response)
out=build/fuzz

cmake -S tests/fuzz -B "$out" -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$out" -j "$(nproc)"
mkdir -p "$out/artifacts"

# As many at a time as there are cores.
parallel=$(nproc)
status=0
run() {
  local target=$1
  mkdir -p "$out/corpus/$target"
  "$out/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$out/artifacts/$target-" "$out/corpus/$target" "tests/fuzz/corpus/$target" \
    >"$out/$target.log" 2>&1
}
report() {
  local target=$1 result=$2
  if [ "$result" -eq 0 ]; then
    echo "fuzz $target: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$out/$target.log" | grep -o '[0-9]*$') runs, no crash"
  else
    echo "fuzz $target: FAILED (exit $result)" >&2
    grep -E -A12 'invariant broken|ERROR:|SUMMARY' "$out/$target.log" | head -40 >&2 || tail -20 "$out/$target.log" >&2
    status=1
  fi
}
pending=("${targets[@]}")
while [ ${#pending[@]} -gt 0 ]; do
  batch=("${pending[@]:0:$parallel}")
  pending=("${pending[@]:$parallel}")
  pids=()
  for target in "${batch[@]}"; do run "$target" & pids+=($!); done
  for i in "${!batch[@]}"; do
    result=0
    wait "${pids[$i]}" || result=$?
    report "${batch[$i]}" "$result"
  done
done
exit $status
