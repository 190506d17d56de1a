#!/usr/bin/env bash
# The default provider ("provider_cache", what plain fss and every host without settings get)
# against provider_standard's walk, in one run: whole one-shot processes on all cores and on two
# (taskset -c 0,1), their peak memory, a cold page cache, then a long-lived host
# (DefaultProviderBench). Each time is the median of alternating runs (bench/alternate.py); each
# ratio is of two figures of one run.
#
#   bench/default-provider.sh [--build DIR] [--runs N] [--tree N] [--seed N] [--no-cold]
#
#   --runs N   runs of each command, alternating (default 10)
#   --tree N   also a tree of about N entries made by bench/generate-tree.py (default 5000000;
#              0 leaves it out), removed after the run
#   --seed N   the generator's seed (default 1)
#   --no-cold  leave out the cold-cache row (it drops the page cache: root only)
#
# Needs: cmake, ninja, python3, taskset.
set -uo pipefail

source "$(dirname "$0")/common.sh"
build="$source_dir/build-bench"
runs=10
tree_entries=5000000
seed=1
cold=1
while [ $# -gt 0 ]; do
    case "$1" in
    --build) build=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --tree) tree_entries=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --no-cold) cold=0; shift ;;
    *) echo "usage: $0 [--build DIR] [--runs N] [--tree N] [--seed N] [--no-cold]" >&2; exit 2 ;;
    esac
done
require cmake ninja python3 taskset

build_bench "$build" fss FssPlugin DefaultProviderBench
bin="$build/bin"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '[fscanner]\nprovider = provider_standard\n' >"$work/standard.ini"
alternate() { python3 "$source_dir/bench/alternate.py" --runs "$runs" "$@"; }
field() { python3 -c 'import json,sys; print(json.load(sys.stdin)[sys.argv[1]][sys.argv[2]])' "$@"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
verdict() { awk -v v="$1" -v w="$2" 'BEGIN { print (v <= w ? "met" : "NOT MET") }'; }

tree=""
if [ "$tree_entries" -gt 0 ]; then
    tree="$work/tree"
    echo "== making a tree of about $tree_entries entries (seed $seed)"
    python3 "$source_dir/bench/generate-tree.py" "$tree" "$tree_entries" --seed "$seed" >/dev/null
fi

echo "== machine: $(nproc) cores, $(uname -sr); $runs alternating runs of each command"
echo
echo "| one-shot process (default first) | provider_cache ms | provider_standard ms | ratio | wanted | | peak KiB, cache / standard |"
echo "|---|---:|---:|---:|---|---|---|"
one_shot() { # label cores-prefix fss-arguments...
    local label=$1 prefix=$2
    shift 2
    local result cache standard
    result=$(alternate "cache=$prefix $bin/fss $*" "standard=$prefix $bin/fss --scanner-config $work/standard.ini $*") ||
        { echo "default-provider.sh: a run failed: $*" >&2; exit 1; }
    cache=$(field cache median_ms <<<"$result")
    standard=$(field standard median_ms <<<"$result")
    local r
    r=$(ratio "$cache" "$standard")
    echo "| $label | $(printf '%.1f' "$cache") | $(printf '%.1f' "$standard") | ${r}x | <= 1.15x | $(verdict "$r" 1.15) | $(field cache peak_kib <<<"$result") / $(field standard peak_kib <<<"$result") |"
}
for cores in all two; do
    prefix=""
    [ "$cores" = two ] && prefix="taskset -c 0,1"
    one_shot "FindFilePath name=hosts rootPath=/etc, $cores cores" "$prefix" FindFilePath name=hosts rootPath=/etc
    one_shot "FindFilePath name=*.so rootPath=/usr, $cores cores" "$prefix" FindFilePath 'name=*.so' rootPath=/usr
    one_shot "ShortcutList rootPath=/usr, $cores cores" "$prefix" ShortcutList rootPath=/usr
    [ -n "$tree" ] && one_shot "FindFilePath name=*.so over the generated tree, $cores cores" "$prefix" \
        FindFilePath 'name=*.so' "rootPath=$tree"
done
if [ "$cold" = 1 ] && [ "$(id -u)" = 0 ] && (sync && echo 3 >/proc/sys/vm/drop_caches) 2>/dev/null; then
    result=$(python3 "$source_dir/bench/alternate.py" --runs "$runs" --warmup 0 \
        --prepare 'sync; echo 3 > /proc/sys/vm/drop_caches' \
        "cache=$bin/fss FindFilePath name=*.so rootPath=/usr" \
        "standard=$bin/fss --scanner-config $work/standard.ini FindFilePath name=*.so rootPath=/usr")
    cache=$(field cache median_ms <<<"$result")
    standard=$(field standard median_ms <<<"$result")
    r=$(ratio "$cache" "$standard")
    echo "| FindFilePath name=*.so rootPath=/usr, cold page cache | $(printf '%.1f' "$cache") | $(printf '%.1f' "$standard") | ${r}x | <= 1.15x | $(verdict "$r" 1.15) | |"
fi

echo
echo "== long-lived host (one process; provider_cache against provider_standard's walk)"
usr_name=$(cd /usr && find . -name 'libc.so.6' -print -quit 2>/dev/null | xargs -r basename)
"$bin/DefaultProviderBench" /usr "${usr_name:-hosts}" "$runs" 80
[ -n "$tree" ] && "$bin/DefaultProviderBench" "$tree" hosts "$runs" 80
exit 0
