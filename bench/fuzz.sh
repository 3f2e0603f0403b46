#!/usr/bin/env bash
# Runs every fuzz target (libFuzzer, with AddressSanitizer and UndefinedBehaviorSanitizer) for
# SECONDS, all at once with one process each, from its seed corpus in tests/fuzz/corpus/<target>; the inputs a
# run adds stay in build-fuzz/corpus/<target>. Builds the targets with Debian's clang in
# build-fuzz/ first. Prints one line of figures per target; exits non-zero when a target
# crashes, hangs, leaks or does not build. Usage: bench/fuzz.sh SECONDS [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:?usage: bench/fuzz.sh SECONDS [TARGET...]}
shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(json_reader command_args clip_manifest asset_path playable_zip)

launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
# The pages come from the main build (ui/dist); this build only compiles them in.
if [ ! -f ui/dist/index.html ]; then (cd ui && npm run build --silent); fi
CC=clang-16 CXX=clang++-16 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVALIN_FUZZ=ON \
  -DTOVALIN_BUILD_TESTS=OFF -DTOVALIN_BUILD_UI=OFF "${launcher[@]}" >/dev/null
cmake --build build-fuzz -j"${FUZZ_BUILD_JOBS:-6}" --target "${targets[@]/#/fuzz_}"

# All targets at once, one process each.
run_target() {
  local t=$1 corpus=build-fuzz/corpus/$1 artifacts=build-fuzz/artifacts/$1
  mkdir -p "$corpus" "$artifacts"
  # -timeout: one input taking 10 s is a hang; -rss_limit_mb: the process above 2 GiB is a
  # memory blow-up. Leaks are reported at the end of the run (LeakSanitizer).
  build-fuzz/tests/fuzz/fuzz_"$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" "tests/fuzz/corpus/$t" >"build-fuzz/fuzz-$t.log" 2>&1
}
pids=()
for t in "${targets[@]}"; do
  run_target "$t" &
  pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  log=build-fuzz/fuzz-$t.log
  if wait "${pids[$i]}"; then
    result="no crash, hang or leak"
  else
    result="FAILED (see $log and build-fuzz/artifacts/$t/)"
    status=1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  rss=$(sed -n 's/^stat::peak_rss_mb: *//p' "$log" | tail -1)
  inputs=$(find "build-fuzz/corpus/$t" -type f 2>/dev/null | wc -l || true)
  coverage=$(grep -ao 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2 || true)
  printf 'fuzz_%s: %s s, %s runs (%s a second), coverage %s, corpus %s inputs, peak RSS %s MiB: %s\n' \
    "$t" "$seconds" "${runs:-0}" "${rate:-0}" "${coverage:-0}" "$inputs" "${rss:-0}" "$result"
done
exit $status
