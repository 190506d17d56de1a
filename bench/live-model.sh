#!/usr/bin/env bash
# The model test of the followed index at length (tests/platform/fs/live/LiveModelTest.cpp): for
# each back end, the differences between a provider_cache and a fresh walk that a long sequence
# of operations finds (target 0), counted by kind of operation; then the CPU that a
# provider_cache following a small scope spends while a storm of changes runs beside it on the
# same file system.
#
#   bench/live-model.sh [--build DIR] [--operations N] [--seed N] [--storm N]
#
#   --operations N  operations of each sequence (default 10000)
#   --seed N        the sequence (default 1)
#   --storm N       files made and removed beside the followed scope (default 100000)
#
# About 20 minutes on 15 cores at the defaults, most of it the kernel's work for the storms
# under fanotify. Runs as root: the tree is a tmpfs in a private mount namespace, and fanotify
# needs CAP_SYS_ADMIN. Needs: cmake, ninja, bc.
set -uo pipefail

source "$(dirname "$0")/common.sh"
build="$source_dir/build-bench-tests"
operations=10000
seed=1
storm=100000
while [ $# -gt 0 ]; do
    case "$1" in
    --build) build=$2; shift 2 ;;
    --operations) operations=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --storm) storm=$2; shift 2 ;;
    *) echo "usage: $0 [--build DIR] [--operations N] [--seed N] [--storm N]" >&2; exit 2 ;;
    esac
done
require cmake ninja bc
[ "$(id -u)" = 0 ] || { echo "$bench_script: needs root (a mount namespace, fanotify)" >&2; exit 2; }

build_tests "$build" fs_live_churn_tests
binary="$build/bin/fs_live_churn_tests"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== machine: $(nproc) cores, $(uname -sr); seed $seed, $operations operations per back end"
total=0
for run in inotify fanotify inotify_FiveWatches; do
    start=$(date +%s.%N)
    FSS_MODEL_REPORT=1 FSS_MODEL_SEED=$seed FSS_MODEL_OPERATIONS=$operations "$binary" \
        --gtest_filter="BackEnds/LiveModelTest.AnswersEqualAFreshWalkAfterEveryOperation/$run" >"$work/$run" 2>&1
    seconds=$(echo "$(date +%s.%N) - $start" | bc)
    differences=$(sed -n 's/^live model: .* \([0-9][0-9]*\) differences after .*/\1/p' "$work/$run")
    if [ -z "$differences" ]; then
        echo "$run: the sequence did not end; its last lines:"
        tail -20 "$work/$run"
        total=$((total + 1))
        continue
    fi
    printf '%s: %s differences after %s operations (%.0f s)\n' "$run" "$differences" "$operations" "$seconds"
    # The kinds of operation after which a difference appeared.
    grep -E '^  .*: [0-9]+ done, [1-9][0-9]* followed by' "$work/$run"
    # The first difference in full.
    [ "$differences" = 0 ] || sed -n '/the answers differ after/,/^again:/p' "$work/$run" | sed -n '1,/^again:/p' | head -40
    total=$((total + differences))
done

echo "== a storm of $storm files made and removed beside a small followed scope"
FSS_MODEL_STORM=$storm "$binary" --gtest_filter='BackEnds/LiveModelTest.AStormBesideTheScopeLeavesItsAnswersEqual/*' \
    >"$work/storm" 2>&1
sed -n 's/^live model: //p' "$work/storm"
grep -q '^\[  PASSED  \]' "$work/storm" || { echo "the answers beside the storm differ:"; grep -A8 Failure "$work/storm"; total=$((total + 1)); }

echo "== differences in all: $total (target 0)"
[ "$total" = 0 ]
