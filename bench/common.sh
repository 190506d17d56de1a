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
