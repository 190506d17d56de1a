#!/usr/bin/env bash
# The content expressions against Python and grep on one generated property file: checks first
# that each gives the same answer as its anchor, then times everything in one run and prints
# the ratios and the peak memory of docs/performance.md.
#
#   bench/content.sh [--build DIR] [--runs N] [--lines N]
#
#   --lines N  lines of the generated file (default 2700000, about 210 MB); it lives in a
#              temporary folder under /tmp for the run only
#
# Needs: cmake, ninja, python3, grep, bc.
set -uo pipefail

source "$(dirname "$0")/common.sh"
build="$source_dir/build-bench"
runs=5
lines=2700000
while [ $# -gt 0 ]; do
    case "$1" in
    --build) build=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --lines) lines=$2; shift 2 ;;
    *) echo "usage: $0 [--build DIR] [--runs N] [--lines N]" >&2; exit 2 ;;
    esac
done
require cmake ninja python3 grep bc

build_bench "$build" ContentBench FssPlugin
bench="$build/bin/ContentBench"
plugin=$(find "$build" -name libFssPlugin.so -print -quit)
work=$(mktemp -d /tmp/fss-content-XXXXXX)
trap 'rm -rf "$work"' EXIT
file="$work/big.properties"
last_key=$(printf 'key%d=' $((lines - 1)))

python3 - "$file" "$lines" <<'PY'
import sys
path, count = sys.argv[1], int(sys.argv[2])
with open(path, "w") as out:
    for i in range(count):
        out.write("key%d=value of entry %d, with some text around it: %x\n" % (i, i, i * 7919))
PY
export LC_ALL=C.UTF-8 PYTHONUTF8=1

# Python's best of $runs, its answer and its peak memory above its own start.
python_anchor() {
    python3 - "$file" "$runs" "$1" <<'PY'
import resource, sys, time
path, runs, kind = sys.argv[1], int(sys.argv[2]), sys.argv[3]
base = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
best = 1e30
for _ in range(runs):
    start = time.perf_counter()
    with open(path) as f:
        result = f.read() if kind == "read" else f.read().splitlines()
    best = min(best, time.perf_counter() - start)
    answer = len(result.strip()) if kind == "read" else len(result)
    del result
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - base
print("seconds=%.4f peak_kib=%d answer=%d" % (best, peak, answer))
PY
}

grep_anchor() {
    python3 - "$file" "$runs" "$last_key" <<'PY'
import subprocess, sys, time
path, runs, key = sys.argv[1], int(sys.argv[2]), sys.argv[3]
best = 1e30
for _ in range(runs):
    start = time.perf_counter()
    answer = subprocess.run(["grep", "-c", key, path], capture_output=True, text=True).stdout.strip()
    best = min(best, time.perf_counter() - start)
print("seconds=%.4f answer=%s" % (best, answer))
PY
}

field() { sed -n "s/.* $2=\([^ ]*\).*/\1/p;s/^$2=\([^ ]*\).*/\1/p" <<<"$1" | head -1; }

size=$(stat -c %s "$file")
echo "file: $lines lines, $size bytes; $runs runs each, best time; each anchor is timed right before its row"
failed=0
printf '\n| expression | mode | seconds | anchor | anchor seconds | ratio | wanted | peak MiB | anchor peak MiB | result MiB | peak / result | |\n'
printf '|---|---|---:|---|---:|---:|---|---:|---:|---:|---:|---|\n'
for mode in native utf8; do
    type=()
    [ "$mode" = utf8 ] && type=(fileType=utf8)
    for expression in ReadFile ReadFileEx PropertyValue; do
        case $expression in
        ReadFile) props=(path="$file") anchor=$(python_anchor read) wanted=1 expect=$(field "$anchor" answer) ;;
        ReadFileEx) props=(path="$file") anchor=$(python_anchor splitlines) wanted=1 expect=$(field "$anchor" answer) ;;
        PropertyValue) props=(path="$file" propertyName="${last_key%=}") anchor=$(grep_anchor) wanted=5
            expect="value of entry $((lines - 1)), with some text around it: $(printf '%x' $(((lines - 1) * 7919)))" ;;
        esac
        out=$("$bench" "$plugin" "$expression" "$runs" "${props[@]}" "${type[@]}")
        case $expression in
        ReadFile) got=$(($(field "$out" result_bytes) / 4)) ;;
        ReadFileEx) got=$(field "$out" entries) ;;
        PropertyValue) got=$(sed -n 's/.* check=//p' <<<"$out") ;;
        esac
        want=$expect
        [ "$expression" = PropertyValue ] && want=${expect:0:40}
        if [ "$(field "$out" code)" != 0 ] || [ "$got" != "$want" ]; then
            echo "content.sh: $expression ($mode) answered '$got', wanted '$expect': $out" >&2
            failed=1
            continue
        fi
        seconds=$(field "$out" seconds)
        anchor_seconds=$(field "$anchor" seconds)
        peak=$(field "$out" peak_kib)
        result=$(field "$out" result_bytes)
        ratio=$(echo "$seconds / $anchor_seconds" | bc -l)
        met=$(echo "$ratio <= $wanted" | bc -l)
        if [ "$expression" = PropertyValue ]; then
            bound="<= 16 MiB"
            memory_met=$(echo "$peak <= 16384" | bc -l)
            share=-
        else
            bound="<= 1.25x + 16 MiB"
            memory_met=$(echo "$peak * 1024 <= 1.25 * $result + 16 * 1048576" | bc -l)
            share=$(printf '%.2fx' "$(echo "$peak * 1024 / $result" | bc -l)")
        fi
        verdict=$([ "$met" = 1 ] && [ "$memory_met" = 1 ] && echo met || echo MISSED)
        case $expression in
        ReadFile) anchor_name="python read()" ;;
        ReadFileEx) anchor_name="python read().splitlines()" ;;
        PropertyValue) anchor_name="grep -c" ;;
        esac
        anchor_peak=$(field "$anchor" peak_kib)
        anchor_peak=$([ -n "$anchor_peak" ] && printf '%.1f' "$(echo "$anchor_peak / 1024" | bc -l)" || echo -)
        printf '| %s | %s | %.3f | %s | %.3f | %.2fx | <= %sx, %s | %.1f | %s | %.1f | %s | %s |\n' "$expression" "$mode" \
            "$seconds" "$anchor_name" "$anchor_seconds" "$ratio" "$wanted" "$bound" "$(echo "$peak / 1024" | bc -l)" \
            "$anchor_peak" "$(echo "$result / 1048576" | bc -l)" "$share" "$verdict"
    done
done
exit $failed
