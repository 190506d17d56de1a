#!/usr/bin/env bash
# Fuzzes every target for N seconds (default 60) after replaying its seed corpus.
#   fuzz/run.sh [SECONDS]          build in build/fuzz with clang ($FSS_FUZZ_CXX, default clang++), then fuzz
#   FSS_FUZZ_REPLAY_ONLY=1 fuzz/run.sh   replay the corpora only (a regression run)
# New inputs found go to build/fuzz/found/<target>; crashes to build/fuzz/crash-*.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=build/fuzz
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="${FSS_FUZZ_CXX:-clang++}" \
  -DFSS_BUILD_FUZZ=ON -DFSS_BUILD_TESTS=OFF >/dev/null
# A target that does not build fails the run with its compiler's words.
cmake --build "$build" >"$build/build.log" 2>&1 || { cat "$build/build.log"; exit 1; }
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
status=0
for target in "$build"/fuzz/fuzz_*; do
  name=${target##*/fuzz_}
  corpus=fuzz/corpus/$name
  options=()
  # A host may send query texts of any length: flat chains of terms and nesting to the limit.
  [[ $name == query_parser ]] && options=(-max_len=1048576)
  if [[ -n "${FSS_FUZZ_REPLAY_ONLY:-}" ]]; then
    "$target" "${options[@]}" -runs=0 "$corpus" >/dev/null 2>&1 || { echo "fuzz: $name: a corpus entry fails"; status=1; }
  else
    found=$build/found/$name
    mkdir -p "$found"
    "$target" "${options[@]}" -max_total_time="$seconds" -artifact_prefix="$build/crash-$name-" "$found" "$corpus" \
      >"$build/$name.log" 2>&1 || { echo "fuzz: $name: crashed, see $build/$name.log"; status=1; }
  fi
  echo "fuzz: $name done"
done
exit $status
