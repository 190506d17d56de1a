#!/usr/bin/env bash
# The peak memory of fss itself for the content expressions whose result is the whole text:
# ReadFile and ReadFileEx printed plainly, as JSON and from a batch, against the result the
# plug-in hands over (its wide characters, and for ReadFileEx its entries, 56 bytes each).
# fss must print it without a second copy: peak <= 1.1x the result.
#
#   bench/fss-memory.sh [--build DIR] [--lines N]
#
#   --lines N  lines of the generated file (default 2000000, about 140 MB); it lives in a
#              temporary folder under /tmp for the run only
#
# Needs: cmake, ninja, python3.
set -uo pipefail

source "$(dirname "$0")/common.sh"
build="$source_dir/build-bench"
lines=2000000
while [ $# -gt 0 ]; do
    case "$1" in
    --build) build=$2; shift 2 ;;
    --lines) lines=$2; shift 2 ;;
    *) echo "usage: $0 [--build DIR] [--lines N]" >&2; exit 2 ;;
    esac
done
require cmake ninja python3

build_bench "$build" fss FssPlugin
fss="$build/bin/fss"
work=$(mktemp -d /tmp/fss-memory-XXXXXX)
trap 'rm -rf "$work"' EXIT
export LC_ALL=C.UTF-8

python3 - "$fss" "$work" "$lines" <<'PY'
import json, os, subprocess, sys
fss, work, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
big, small = os.path.join(work, "big.txt"), os.path.join(work, "small.txt")
with open(big, "w") as out:
    for i in range(count):
        out.write("key%d=value of entry %d, with some text around it: %x\n" % (i, i, i * 7919))
with open(small, "w") as out:
    out.write("small\n")
# Line by line: this process stays small, and so does what a child forked from it starts with.
results = {"ReadFile": 0, "ReadFileEx": 0}
with open(big) as lines:
    for line in lines:
        results["ReadFile"] += len(line) * 4
        if line.strip():
            results["ReadFileEx"] += len(line.strip()) * 4 + 56
results["ReadFile"] -= 4  # the last LF, trimmed

def peak_kib(arguments, stdin=None):
    process = subprocess.Popen([fss] + arguments, stdin=stdin, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    if status != 0:
        sys.exit("fss %s failed: %d" % (" ".join(arguments), status))
    return usage.ru_maxrss

def batch(expression, path):
    name = os.path.join(work, expression + ".jsonl")
    with open(name, "w") as out:
        out.write(json.dumps({"expression": expression, "properties": {"path": path}}) + "\n")
    return ["--batch", name]

print("| expression | output | peak MiB | baseline MiB | result MiB | (peak - baseline) / result | wanted | |")
print("|---|---|---:|---:|---:|---:|---|---|")
for expression in ("ReadFile", "ReadFileEx"):
    for output, arguments in (("plain", lambda p: [expression, "path=" + p]),
                              ("--json", lambda p: ["--json", expression, "path=" + p]),
                              ("--batch", lambda p: batch(expression, p))):
        baseline = peak_kib(arguments(small))
        peak = peak_kib(arguments(big))
        result = results[expression] / 1024.0
        ratio = (peak - baseline) / result
        print("| %s | %s | %.1f | %.1f | %.1f | %.2fx | <= 1.1x | %s |" % (
            expression, output, peak / 1024.0, baseline / 1024.0, result / 1024.0, ratio,
            "met" if ratio <= 1.1 else "NOT met"))
PY
