# Sourced by the benchmark scripts, not run: the source tree, the tools a script needs and the
# release build with the benchmarks.
source_dir=$(dirname "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)")
bench_script=$(basename "$0")

# require TOOL...: leaves with 2, naming the first tool that is missing.
require() {
    local tool
    for tool; do
        command -v "$tool" >/dev/null || { echo "$bench_script: $tool is missing" >&2; exit 2; }
    done
}

# build_bench DIR [TARGET...]: the release build with the benchmarks in DIR, all of it or the
# targets named; leaves with 1 when it fails.
build_bench() {
    local dir=$1
    shift
    cmake -S "$source_dir" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFSS_BUILD_BENCH=ON -DFSS_BUILD_TESTS=OFF >/dev/null &&
        ninja -C "$dir" "$@" >/dev/null || { echo "$bench_script: build failed" >&2; exit 1; }
}

# build_tests DIR TARGET...: the release build of the test programs named, in DIR; leaves with 1
# when it fails.
build_tests() {
    local dir=$1
    shift
    cmake -S "$source_dir" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFSS_BUILD_TESTS=ON >/dev/null &&
        ninja -C "$dir" "$@" >/dev/null || { echo "$bench_script: build failed" >&2; exit 1; }
}

# make_tree DIR N: a tree of about N entries under DIR: about ten files per directory, three
# levels of fan-out, a few "hosts" and ".so" names.
make_tree() {
    python3 - "$1" "$2" <<'PY'
import os, sys
root, total = sys.argv[1], int(sys.argv[2])
made = 0; d = 0
while made < total:
    path = os.path.join(root, "a%d" % (d % 50), "b%d" % (d // 50 % 50), "c%d" % d)
    os.makedirs(path, exist_ok=True)
    for f in range(10):
        name = "hosts" if (d * 10 + f) % 9973 == 0 else ("lib%d.so" % f if f % 3 == 0 else "file%d.txt" % f)
        open(os.path.join(path, name), "w").close()
    made += 11; d += 1
PY
}
