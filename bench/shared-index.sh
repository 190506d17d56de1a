#!/usr/bin/env bash
# The shared index file of "provider_remote_cache" against plocate on one tree: both give the
# same answers first, then whole processes are timed in turn, one run of each after the other
# (bench/alternate.py; the median of each), each ratio within one run:
# an exact name and a glob answered from the file against plocate's database, and writing the
# file (a walk that finds no file, by default and without following the tree) against
# updatedb; and the file's size against the database's.
#
#   bench/shared-index.sh [--build DIR] [--runs N] [--glob-runs N] [--write-runs N]
#                         [--root ROOT | --tree N] [--name NAME]
#
#   --root ROOT  the tree searched (default /usr)
#   --tree N     instead, a tree of about N entries made for the run (bench/common.sh)
#   --name NAME  the exact name (default hosts for a made tree, os.py otherwise)
#   --runs N     runs of each exact-name query (default 100); --glob-runs N of each glob
#                (default 10); --write-runs N of each write (default 3)
#
# plocate is timed on its fastest path for each query: `-b NAME` (a substring of the last
# component, found through its trigrams; its answer holds the exact one) and `-b '*.so'` (a glob,
# which it matches against every path).
#
# Needs: cmake, ninja, python3, plocate, updatedb, jq.
set -uo pipefail

source "$(dirname "$0")/common.sh"
build="$source_dir/build-bench"
runs=100
glob_runs=10
write_runs=3
root=/usr
tree_entries=0
name=""
while [ $# -gt 0 ]; do
    case "$1" in
    --build) build=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --glob-runs) glob_runs=$2; shift 2 ;;
    --write-runs) write_runs=$2; shift 2 ;;
    --root) root=$2; shift 2 ;;
    --tree) tree_entries=$2; shift 2 ;;
    --name) name=$2; shift 2 ;;
    *) echo "usage: $0 [--build DIR] [--runs N] [--glob-runs N] [--write-runs N] [--root ROOT | --tree N] [--name NAME]" >&2
       exit 2 ;;
    esac
done
require cmake ninja python3 plocate updatedb jq

build_bench "$build"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Installed, as a user runs it: in the build tree the loader first looks for the libraries
# where an installed fss keeps them, and misses.
cmake --install "$build" --prefix "$work/prefix" >/dev/null || { echo "$bench_script: install failed" >&2; exit 1; }
bin="$work/prefix/bin"
if [ "$tree_entries" -gt 0 ]; then
    root="$work/tree"
    make_tree "$root" "$tree_entries"
    name=${name:-hosts}
fi
name=${name:-os.py}

cat >"$work/remote.ini" <<INI
[fscanner]
provider = provider_remote_cache
cacheDirectory = $work/cache
INI
# A process that answers once and ends has no use for following the tree it walked.
cat "$work/remote.ini" - >"$work/once.ini" <<INI
followChanges = off
INI
fss() { "$bin/fss" --scanner-config "$work/remote.ini" --set maxDataAge=3600 "$@"; }
db="$work/plocate.db"
one_type=$(findmnt -no FSTYPE --target "$root")
other_types=$(awk '{for (i = 1; i <= NF; i++) if ($i == "-") print $(i + 1)}' /proc/self/mountinfo | sort -u | grep -vx "$one_type" | tr '\n' ' ')
updatedb_command="updatedb -o $db -U $root --prunepaths '' --prunenames '' --prunefs '$other_types' --prune-bind-mounts no"
on_one_fs="--set includeFileSystem=$one_type"

echo "== machine: $(nproc) cores, $(uname -sr); $(plocate --version | head -1)"
echo "== tree: $root ($(find "$root" -xdev -mindepth 1 2>/dev/null | wc -l) entries), exact name '$name'"

# --- Same answers first ---------------------------------------------------------------------
sorted() { LC_ALL=C sort -u; }
not_dir_or_link() { while IFS= read -r path; do [ -L "$path" ] || [ -d "$path" ] || printf '%s\n' "$path"; done; }
mismatch=0
check() {
    if cmp -s "$2" "$3"; then
        echo "same answer: $1 ($(wc -l <"$3") paths)"
    else
        echo "DIFFERENT ANSWER: $1"; diff "$2" "$3" | head -5
        mismatch=1
    fi
}
eval "$updatedb_command"
fss $on_one_fs FindFilePath name="$name" rootPath="$root" appendFileName=true | sorted >"$work/exact.fss"
fss $on_one_fs FindFilePath name="$name" rootPath="$root" appendFileName=true | sorted >"$work/exact.file"
plocate -d "$db" -b -r "^$(printf '%s' "$name" | sed 's/[.[\*^$]/\\&/g')\$" | not_dir_or_link | sorted >"$work/exact.plocate"
fss $on_one_fs FindFilePath name='*.so' rootPath="$root" appendFileName=true | sorted >"$work/glob.file"
plocate -d "$db" -b '*.so' | not_dir_or_link | sorted >"$work/glob.plocate"
check "$name, walked / plocate" "$work/exact.plocate" "$work/exact.fss"
check "$name, from the file / plocate" "$work/exact.plocate" "$work/exact.file"
check "*.so, from the file / plocate" "$work/glob.plocate" "$work/glob.file"
[ "$mismatch" = 0 ] || echo "warning: some answers differ; their ratios below compare unequal work"
file_bytes=$(stat -c %s "$work"/cache/index-*.fssidx)

# --- Timing -----------------------------------------------------------------------------------
# In turn rather than one command's runs after the other's: a start costs some 3 ms here, and
# the machine's pace drifts between series of runs by more than the two differ.
fsscmd() { printf '%s --scanner-config %s %s' "$bin/fss" "$work/${1:-remote}.ini" "$on_one_fs"; }
alternate() { python3 "$source_dir/bench/alternate.py" --ignore-status "$@"; }
alternate --runs "$runs" --warmup 3 \
    "fss_exact=$(fsscmd) --set maxDataAge=3600 FindFilePath name=$name rootPath=$root" \
    "plocate_exact=plocate -d $db -b $name" \
    >"$work/exact.json" || { echo "shared-index.sh: timing the exact names failed" >&2; exit 1; }
alternate --runs "$glob_runs" --warmup 1 \
    "fss_glob=$(fsscmd) --set maxDataAge=3600 FindFilePath name=*.so rootPath=$root" \
    "plocate_glob=plocate -d $db -b *.so" \
    >"$work/glob.json" || { echo "shared-index.sh: timing the globs failed" >&2; exit 1; }
# Each run finds no file, so it walks, indexes and writes one.
alternate --runs "$write_runs" --warmup 1 --prepare "find $work/cache -name 'index-*.fssidx' -delete" \
    "fss_write=$(fsscmd) --set maxDataAge=3600 FindFilePath name=$name rootPath=$root" \
    "fss_write_once=$(fsscmd once) --set maxDataAge=3600 FindFilePath name=$name rootPath=$root" \
    "updatedb=$updatedb_command" \
    >"$work/writes.json" || { echo "shared-index.sh: timing the writes failed" >&2; exit 1; }

ms() { jq -r --arg n "$2" '.[$n].median_ms' "$work/$1.json"; }
row() { printf '| %-44s | %12s | %-10s | %-7s |\n' "$1" "$2" "$3" "$4"; }
target() { # label numerator denominator limit
    local value
    value=$(awk -v a="$2" -v b="$3" 'BEGIN { printf "%.2f", a / b }')
    row "$1" "${value}x" "<= $4x" "$(awk -v v="$value" -v l="$4" 'BEGIN { print v <= l ? "met" : "NOT met" }')"
}
entries=$(find "$root" -xdev -mindepth 1 2>/dev/null | wc -l)
# After updatedb ran again: a run that finds the old database trains its compression on it, and
# makes a smaller one than the first run.
db_bytes=$(stat -c %s "$db")
echo
echo "| median times (ms), sizes (bytes per entry) | | | |"
echo "|---|---:|---|---|"
for n in fss_exact plocate_exact; do row "$n" "$(printf '%.2f' "$(ms exact "$n")")" "" ""; done
for n in fss_glob plocate_glob; do row "$n" "$(printf '%.1f' "$(ms glob "$n")")" "" ""; done
for n in fss_write fss_write_once updatedb; do row "$n" "$(printf '%.1f' "$(ms writes "$n")")" "" ""; done
row "index file" "$(awk -v b="$file_bytes" -v e="$entries" 'BEGIN { printf "%.1f", b / e }')" "" ""
row "plocate.db" "$(awk -v b="$db_bytes" -v e="$entries" 'BEGIN { printf "%.1f", b / e }')" "" ""
echo
echo "| target | measured | wanted | |"
echo "|---|---:|---|---|"
target "exact name from the file / plocate" "$(ms exact fss_exact)" "$(ms exact plocate_exact)" 1
target "*.so from the file / plocate" "$(ms glob fss_glob)" "$(ms glob plocate_glob)" 1
target "index file size / plocate.db" "$file_bytes" "$db_bytes" 1.5
target "walk and write the file / updatedb" "$(ms writes fss_write)" "$(ms writes updatedb)" 0.5
target "the same, not following the tree / updatedb" "$(ms writes fss_write_once)" "$(ms writes updatedb)" 0.5
