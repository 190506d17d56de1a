#!/usr/bin/env bash
# Whole-process comparison of the scanner with find, bfs, fd and plocate, and with the bare
# parallel walk of bench/BareWalk.cpp (the limit). Checks first that every tool gives the same
# answer, then times all of them with hyperfine in one run and prints the ratios of the speed
# targets of docs/performance.md.
#
#   bench/compare.sh [--build DIR] [--runs N] [--rounds N] [--usr ROOT] [--root ROOT] [--tree N]
#                    [--no-cold]
#
#   --runs N     runs of each command in each hyperfine run (default 10)
#   --rounds N   hyperfine runs of the broad queries, one after the other (default 4)
#   --usr ROOT   the "*.so" search and the broad queries (default /usr)
#   --root ROOT  the "hosts" search and the broad queries on one file system (default /)
#   --tree N     instead of the machine's trees, build a tree of about N entries and search it
#   --no-cold    leave out the cold-cache rows (they drop the page cache: root only)
#
# A second part measures the broad queries (every name, every link) against the bare walk: their
# answers are checked against find for every provider first, then timed in rounds, each a
# hyperfine run of every query and its reference, with the same queries on two cores (taskset -c
# 0,1 against the two-thread bare walk). A moment's load then slows every command of a round
# alike, instead of the few that a single run would time during it; a time is the mean of all
# its rounds' runs. Then a cold-cache narrow search, in rounds too, and the peak memory of a
# broad answer.
#
# Needs: cmake, ninja, hyperfine, find, bfs, fdfind (fd-find), plocate, jq, /usr/bin/time,
# taskset.
set -uo pipefail

source "$(dirname "$0")/common.sh"
build="$source_dir/build-bench"
runs=10
rounds=4
usr_root=/usr
one_root=/
tree_entries=0
cold=1
while [ $# -gt 0 ]; do
    case "$1" in
    --build) build=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --usr) usr_root=$2; shift 2 ;;
    --root) one_root=$2; shift 2 ;;
    --tree) tree_entries=$2; shift 2 ;;
    --no-cold) cold=0; shift ;;
    *) echo "usage: $0 [--build DIR] [--runs N] [--rounds N] [--usr ROOT] [--root ROOT] [--tree N] [--no-cold]" >&2
       exit 2 ;;
    esac
done
require cmake ninja hyperfine find bfs fdfind plocate updatedb jq taskset
[ -x /usr/bin/time ] || { echo "compare.sh: /usr/bin/time is missing" >&2; exit 2; }

build_bench "$build"
bin="$build/bin"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ "$tree_entries" -gt 0 ]; then
    tree="$work/tree"
    make_tree "$tree" "$tree_entries"
    usr_root="$tree"
    one_root="$tree"
fi

one_type=$(findmnt -no FSTYPE --target "$one_root")
cat >"$work/standard.ini" <<INI
[fscanner]
provider = provider_standard
INI
# The rows of provider_cache here measure its index (its build, its answers); a host that lives
# long has it from its first query. What plain fss costs, a walk alone, is bench/default-provider.sh's.
cat >"$work/cache.ini" <<INI
[fscanner]
provider = provider_cache
hostLifetime = long
INI
cat >"$work/remote.ini" <<INI
[fscanner]
provider = provider_remote_cache
cacheDirectory = $work/cache
INI
cat >"$work/standard2.ini" <<INI
[fscanner]
provider = provider_standard
threads = 2
INI
fss() { "$bin/fss" --scanner-config "$work/$1.ini" "${@:2}"; }
on_one_fs="--set includeFileSystem=$one_type"
other_types=$(awk '{for (i = 1; i <= NF; i++) if ($i == "-") print $(i + 1)}' /proc/self/mountinfo | sort -u | grep -vx "$one_type" | tr '\n' ' ')
plocate_db="$work/plocate.db"
plocate_build="updatedb -o $plocate_db -U $one_root --prunepaths '' --prunenames '' --prunefs '$other_types' --prune-bind-mounts no"

echo "== machine: $(nproc) cores, $(uname -sr); $(bfs --version | head -1); $(fdfind --version); $(plocate --version | head -1); $(hyperfine --version)"
echo "== searches: '*.so' under $usr_root; 'hosts' under $one_root on its $one_type file system"

# --- Same answers first -------------------------------------------------------------------
sorted() { LC_ALL=C sort -u; }
not_dir_or_link() { while IFS= read -r path; do [ -L "$path" ] || [ -d "$path" ] || printf '%s\n' "$path"; done; }
check() {
    local label=$1 expected=$2 actual=$3
    if cmp -s "$expected" "$actual"; then
        echo "same answer: $label ($(wc -l <"$actual") paths)"
    else
        echo "DIFFERENT ANSWER: $label"; diff "$expected" "$actual" | head -5
        mismatch=1
    fi
}
mismatch=0
find "$usr_root" -name '*.so' ! -type d ! -type l | sorted >"$work/so.find"
fss standard FindFilePath name='*.so' rootPath="$usr_root" appendFileName=true | sorted >"$work/so.fss"
fss cache FindFilePath name='*.so' rootPath="$usr_root" appendFileName=true | sorted >"$work/so.cache"
bfs "$usr_root" -name '*.so' ! -type d ! -type l 2>/dev/null | sorted >"$work/so.bfs"
fdfind -uu --glob '*.so' "$usr_root" -t f -t p -t s | sorted >"$work/so.fd"
for tool in fss cache bfs fd; do check "*.so $tool" "$work/so.find" "$work/so.$tool"; done

find "$one_root" -xdev -name hosts ! -type d ! -type l | sorted >"$work/hosts.find"
fss standard $on_one_fs FindFilePath name=hosts rootPath="$one_root" appendFileName=true | sorted >"$work/hosts.fss"
fss remote $on_one_fs FindFilePath name=hosts rootPath="$one_root" appendFileName=true | sorted >"$work/hosts.remote"
bfs "$one_root" -xdev -name hosts ! -type d ! -type l 2>/dev/null | sorted >"$work/hosts.bfs"
fdfind -uu --one-file-system --glob hosts "$one_root" -t f -t p -t s | sorted >"$work/hosts.fd"
eval "$plocate_build"
plocate -d "$plocate_db" -b -r '^hosts$' | not_dir_or_link | sorted >"$work/hosts.plocate"
for tool in fss remote bfs fd plocate; do check "hosts $tool" "$work/hosts.find" "$work/hosts.$tool"; done
[ "$mismatch" = 0 ] || echo "warning: some answers differ; their ratios below compare unequal work"

# --- One timing run -------------------------------------------------------------------------
# -i: find and the other walkers answer 1 when a directory vanishes under them (a shared
# machine's /tmp); their times count all the same.
# 10,000 name queries: names of the tree's files, a few globs among them.
find "$one_root" -xdev ! -type d -printf '%f\n' 2>/dev/null | LC_ALL=C sort -u | shuf -n 9900 --random-source=<(yes) >"$work/names"
printf '%s\n' '*.conf' 'lib*' '*.so.[0-9]' '*.h' 'README*' >>"$work/names"
while [ "$(wc -l <"$work/names")" -lt 10000 ]; do cat "$work/names" "$work/names" | head -10000 >"$work/names2"; mv "$work/names2" "$work/names"; done
head -10000 "$work/names" | jq -R -c --arg root "$one_root" '{expression: "FindFilePath", properties: {name: ., rootPath: $root}}' >"$work/batch.jsonl"

fsscmd() { printf '%s --scanner-config %s' "$bin/fss" "$work/$1.ini"; }
hyperfine -N -i --warmup 2 --runs "$runs" --export-json "$work/times.json" --style none \
    -n bare_usr "$bin/bare_walk $usr_root" \
    -n bare_usr_1 "$bin/bare_walk $usr_root --threads 1" \
    -n bare_usr_2 "$bin/bare_walk $usr_root --threads 2" \
    -n bare_usr_stat "$bin/bare_walk $usr_root --stat" \
    -n bare_one "$bin/bare_walk $one_root --one-file-system" \
    -n bare_one_1 "$bin/bare_walk $one_root --one-file-system --threads 1" \
    -n bare_one_2 "$bin/bare_walk $one_root --one-file-system --threads 2" \
    -n bare_one_stat "$bin/bare_walk $one_root --one-file-system --stat" \
    -n fss_usr "$(fsscmd standard) FindFilePath name=*.so rootPath=$usr_root" \
    -n fss_one "$(fsscmd standard) $on_one_fs FindFilePath name=hosts rootPath=$one_root" \
    -n fss_usr_filter "$(fsscmd standard) FindFilePathEx name=*.so includeDirectories=$usr_root filter=[SIZE]>=0" \
    -n fss_one_filter "$(fsscmd standard) $on_one_fs FindFilePathEx name=hosts includeDirectories=$one_root filter=[MTIME]>0" \
    -n fss_build_one "$(fsscmd cache) $on_one_fs FindFilePath name=hosts rootPath=$one_root" \
    -n fss_remote_one "$(fsscmd remote) $on_one_fs --set maxDataAge=600 FindFilePath name=hosts rootPath=$one_root" \
    -n find_usr "find $usr_root -name *.so ! -type d" \
    -n find_one "find $one_root -xdev -name hosts ! -type d" \
    -n bfs_usr "bfs $usr_root -name *.so ! -type d" \
    -n bfs_one "bfs $one_root -xdev -name hosts ! -type d" \
    -n fd_usr "fdfind -uu --glob *.so $usr_root" \
    -n fd_one "fdfind -uu --one-file-system --glob hosts $one_root" \
    -n plocate_one "plocate -d $plocate_db -b -r ^hosts$" \
    -n plocate_build "sh -c \"$plocate_build\"" \
    -n fss_batch "$(fsscmd cache) $on_one_fs --set maxDataAge=600 --batch $work/batch.jsonl" \
    >/dev/null 2>&1 || { echo "compare.sh: hyperfine failed" >&2; exit 1; }

FSS_BENCH_ROOT="$one_root" "$bin/IndexQueryBench" --benchmark_format=json >"$work/index.json" 2>/dev/null
/usr/bin/time -f %M -o "$work/rss.build" "$bin/fss" --scanner-config "$work/cache.ini" $on_one_fs FindFilePath name=hosts rootPath="$one_root" >/dev/null
/usr/bin/time -f %M -o "$work/rss.base" "$bin/fss" --scanner-config "$work/cache.ini" FindFilePath name=hosts rootPath=/nonexistent >/dev/null 2>&1
entries=$(jq '.benchmarks[] | select(.name | startswith("BM_IndexBytesPerEntry")) | .entries' "$work/index.json")
# The build measured for memory is the one-file-system index of $one_root: its own entries and names.
read -r one_entries one_name_bytes < <(find "$one_root" -xdev -mindepth 1 -printf '%f\n' 2>/dev/null |
    LC_ALL=C awk '{ n++; b += length($0) } END { print n, b }')

# --- Ratios -----------------------------------------------------------------------------------
ms() { jq -r --arg n "$1" '.results[] | select(.command == $n) | .mean * 1000' "$work/times.json"; }
bench_us() { jq -r --arg n "$1" '.benchmarks[] | select(.name == $n) | .real_time' "$work/index.json"; }
row() { # label value target verdict
    printf '| %-58s | %12s | %-22s | %-4s |\n' "$1" "$2" "$3" "$4"
}
verdict() { awk -v a="$1" -v op="$2" -v b="$3" 'BEGIN { ok = (op == "<=") ? (a <= b) : (a >= b); print ok ? "met" : "NOT met" }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
target() { # label numerator denominator op limit
    local value; value=$(ratio "$2" "$3")
    row "$1" "${value}x" "$4 $5x" "$(verdict "$value" "$4" "$5")"
}

echo
echo "| mean times (ms) | | | |"
echo "|---|---:|---|---|"
for n in bare_usr bare_usr_1 bare_usr_2 bare_usr_stat fss_usr fss_usr_filter find_usr bfs_usr fd_usr \
         bare_one bare_one_1 bare_one_2 bare_one_stat fss_one fss_one_filter find_one bfs_one fd_one \
         fss_build_one plocate_build fss_remote_one plocate_one fss_batch; do
    row "$n" "$(printf '%.1f' "$(ms "$n")")" "" ""
done
echo
echo "| target | measured | wanted | |"
echo "|---|---:|---|---|"
target "1. fresh walk *.so vs bare walk ($(nproc) threads)" "$(ms fss_usr)" "$(ms bare_usr)" "<=" 2
target "1. fresh walk hosts vs bare walk ($(nproc) threads)" "$(ms fss_one)" "$(ms bare_one)" "<=" 2
target "1. GNU find / fresh walk, *.so" "$(ms find_usr)" "$(ms fss_usr)" ">=" 6
target "1. GNU find / fresh walk, hosts" "$(ms find_one)" "$(ms fss_one)" ">=" 6
target "1. bfs / fresh walk, *.so" "$(ms bfs_usr)" "$(ms fss_usr)" ">=" 3
target "1. bfs / fresh walk, hosts" "$(ms bfs_one)" "$(ms fss_one)" ">=" 3
target "1. fd / fresh walk, *.so" "$(ms fd_usr)" "$(ms fss_usr)" ">=" 3
target "1. fd / fresh walk, hosts" "$(ms fd_one)" "$(ms fss_one)" ">=" 3
target "1. filtered walk *.so vs bare walk with stat" "$(ms fss_usr_filter)" "$(ms bare_usr_stat)" "<=" 1.5
target "1. filtered walk hosts vs bare walk with stat" "$(ms fss_one_filter)" "$(ms bare_one_stat)" "<=" 1.5
literal=$(bench_us BM_IndexSearch/literal_hash)
suffix=$(bench_us BM_IndexSearch/suffix)
general=$(bench_us BM_IndexSearch/general)
row "2. in-memory literal (hash) over $entries entries, us" "$(printf '%.1f' "$literal")" "microseconds" "$(verdict "$literal" "<=" 100)"
row "2. in-memory suffix over $entries entries, us (scaled to 400k)" "$(awk -v s="$suffix" -v e="$entries" 'BEGIN { printf "%.0f", s * 400000 / e }')" "<= 1000" "$(verdict "$(awk -v s="$suffix" -v e="$entries" 'BEGIN { print s * 400000 / e }')" "<=" 1000)"
per_entry=$(awk -v g="$general" -v e="$entries" 'BEGIN { printf "%.1f", g * 1000 / e }')
row "2. in-memory general glob, ns per entry" "$per_entry" "<= 40" "$(verdict "$per_entry" "<=" 40)"
target "2. 10,000 runs of find / one batch of 10,000" "$(awk -v f="$(ms find_one)" 'BEGIN { print f * 10000 }')" "$(ms fss_batch)" ">=" 1000
target "3. index build vs bare walk with stat" "$(ms fss_build_one)" "$(ms bare_one_stat)" "<=" 1.3
target "3. plocate database build / index build" "$(ms plocate_build)" "$(ms fss_build_one)" ">=" 7
memory=$(awk -v b="$(cat "$work/rss.build")" -v a="$(cat "$work/rss.base")" -v e="$one_entries" -v n="$one_name_bytes" \
    'BEGIN { printf "%.1f", ((b - a) * 1024 - n) / e }')
row "4. index build peak memory, bytes per entry beyond names" "$memory" "<= 40" "$(verdict "$memory" "<=" 40)"
target "5. shared index file query / plocate query (whole process)" "$(ms fss_remote_one)" "$(ms plocate_one)" "<=" 1

# --- Broad queries ----------------------------------------------------------------------------
# Every name and every link under $usr_root and under $one_root on its own file system. Answers
# first, for every provider, against find.
echo
echo "== broad queries: every name and every link under $usr_root and under $one_root ($one_type)"
fss_broad() { # provider scope-flags expression...
    local provider=$1 flags=$2
    shift 2
    fss "$provider" $flags "$@"
}
broad_check() { # label root find-flags fss-flags
    local label=$1 root=$2 find_flags=$3 flags=$4
    find "$root" $find_flags ! -type d ! -type l 2>/dev/null | sorted >"$work/b.files.find"
    find "$root" $find_flags ! -type d ! -type l -printf '%h/\n' 2>/dev/null | sed 's|^//$|/|' | sorted >"$work/b.dirs.find"
    find "$root" $find_flags -type l 2>/dev/null | sorted >"$work/b.links.find"
    find "$root" $find_flags -type l -printf '%l\n' 2>/dev/null | LC_ALL=C sort >"$work/b.targets.find"
    for provider in standard cache remote; do
        fss_broad $provider "$flags" FindFilePath name='*' rootPath="$root" appendFileName=true | sorted >"$work/b.files"
        check "$label name=* appendFileName $provider" "$work/b.files.find" "$work/b.files"
        fss_broad $provider "$flags" FindFilePath name='*' rootPath="$root" | sorted >"$work/b.dirs"
        check "$label name=* directories $provider" "$work/b.dirs.find" "$work/b.dirs"
        fss_broad $provider "$flags" ShortcutList rootPath="$root" | sorted >"$work/b.links"
        check "$label ShortcutList $provider" "$work/b.links.find" "$work/b.links"
        fss_broad $provider "$flags" ShortcutTargetList rootPath="$root" | LC_ALL=C sort >"$work/b.targets"
        check "$label ShortcutTargetList $provider" "$work/b.targets.find" "$work/b.targets"
    done
}
broad_check "$usr_root" "$usr_root" "" ""
broad_check "$one_root" "$one_root" "-xdev" "$on_one_fs"
# The filtered forms over $usr_root: every file passes [SIZE]>=0; no file has the size 2^31-1.
find "$usr_root" ! -type d ! -type l | sorted >"$work/b.files.find"
find "$usr_root" -name '*.so' ! -type d ! -type l | sorted >"$work/b.so.find"
for provider in standard cache remote; do
    fss $provider FindFilePathEx name='*' includeDirectories="$usr_root" 'filter=[SIZE]>=0' appendFileName=true | sorted >"$work/b.ex"
    check "$usr_root FindFilePathEx name=* [SIZE]>=0 $provider" "$work/b.files.find" "$work/b.ex"
    fss $provider FindFilePathEx name='*.so' includeDirectories="$usr_root" 'filter=[MTIME]>0' appendFileName=true | sorted >"$work/b.ex"
    check "$usr_root FindFilePathEx name=*.so [MTIME]>0 $provider" "$work/b.so.find" "$work/b.ex"
    for name in '*' '*.so'; do
        expected=false
        [ -n "$(find "$usr_root" -name "$name" ! -type d ! -type l -size 2147483647c -print -quit)" ] && expected=true
        answer=$(fss $provider FileInfoMatch name="$name" rootPath="$usr_root" field=size values=2147483647)
        if [ "$answer" = "$expected" ]; then echo "same answer: FileInfoMatch name=$name size $provider ($answer)"
        else echo "DIFFERENT ANSWER: FileInfoMatch name=$name size $provider: $answer, find: $expected"; mismatch=1; fi
    done
done
[ "$mismatch" = 0 ] || echo "warning: some answers differ; their ratios below compare unequal work"

# A young index answers the directories of every name (a broad answer with a small output, so
# that the output does not hide the answer): for provider_cache, one batch of 5 + 4 queries
# against one of 5, so that both hold the first query (a walk that builds the index) and the
# time the index takes to place its watches, and the difference is four answers of a followed
# index; provider_remote_cache from its file; against fresh walks (1 + 4 against 1).
for n in 1 5 9; do
    for i in $(seq "$n"); do
        jq -n -c --arg root "$usr_root" '{expression: "FindFilePath", properties: {name: "*", rootPath: $root}}'
    done >"$work/broad$n.jsonl"
done
fsscmd2() { printf 'taskset -c 0,1 %s --scanner-config %s' "$bin/fss" "$work/standard2.ini"; }
u=$usr_root
o=$one_root
for round in $(seq "$rounds"); do
    hyperfine -N -i --warmup 2 --runs "$runs" --export-json "$work/broad.$round.json" --style none \
        -n bare_usr "$bin/bare_walk $u" \
        -n bare_usr_stat "$bin/bare_walk $u --stat" \
        -n bare_one "$bin/bare_walk $o --one-file-system" \
        -n files_usr "$(fsscmd standard) FindFilePath name=* rootPath=$u appendFileName=true" \
        -n dirs_usr "$(fsscmd standard) FindFilePath name=* rootPath=$u" \
        -n files_one "$(fsscmd standard) $on_one_fs FindFilePath name=* rootPath=$o appendFileName=true" \
        -n dirs_one "$(fsscmd standard) $on_one_fs FindFilePath name=* rootPath=$o" \
        -n links_usr "$(fsscmd standard) ShortcutList rootPath=$u" \
        -n targets_usr "$(fsscmd standard) ShortcutTargetList rootPath=$u" \
        -n links_one "$(fsscmd standard) $on_one_fs ShortcutList rootPath=$o" \
        -n targets_one "$(fsscmd standard) $on_one_fs ShortcutTargetList rootPath=$o" \
        -n match_so_usr "$(fsscmd standard) FileInfoMatch name=*.so rootPath=$u field=size values=2147483647" \
        -n match_all_usr "$(fsscmd standard) FileInfoMatch name=* rootPath=$u field=size values=2147483647" \
        -n ex_so_usr "$(fsscmd standard) FindFilePathEx name=*.so includeDirectories=$u filter=[SIZE]>=0" \
        -n ex_all_usr "$(fsscmd standard) FindFilePathEx name=* includeDirectories=$u filter=[MTIME]>0" \
        -n fresh_1 "$(fsscmd standard) --batch $work/broad1.jsonl" \
        -n fresh_5 "$(fsscmd standard) --batch $work/broad5.jsonl" \
        -n cache_5 "$(fsscmd cache) --set maxDataAge=600 --batch $work/broad5.jsonl" \
        -n cache_9 "$(fsscmd cache) --set maxDataAge=600 --batch $work/broad9.jsonl" \
        -n remote_young "$(fsscmd remote) --set maxDataAge=600 FindFilePath name=* rootPath=$u" \
        -n dirs_fresh "$(fsscmd standard) FindFilePath name=* rootPath=$u" \
        -n bare_usr_2c "taskset -c 0,1 $bin/bare_walk $u --threads 2" \
        -n bare_usr_stat_2c "taskset -c 0,1 $bin/bare_walk $u --threads 2 --stat" \
        -n files_usr_2c "$(fsscmd2) FindFilePath name=* rootPath=$u appendFileName=true" \
        -n dirs_usr_2c "$(fsscmd2) FindFilePath name=* rootPath=$u" \
        -n links_usr_2c "$(fsscmd2) ShortcutList rootPath=$u" \
        -n targets_usr_2c "$(fsscmd2) ShortcutTargetList rootPath=$u" \
        -n ex_all_usr_2c "$(fsscmd2) FindFilePathEx name=* includeDirectories=$u filter=[MTIME]>0" \
        >/dev/null 2>&1 || { echo "compare.sh: hyperfine failed (broad queries)" >&2; exit 1; }
done

# Cold cache: the page cache, dentries and inodes dropped before every run (root only).
cold_note="not measured (--no-cold)"
if [ "$cold" = 1 ]; then
    if [ "$(id -u)" = 0 ] && (sync && echo 3 >/proc/sys/vm/drop_caches) 2>/dev/null; then
        # In rounds as well: the disk's latency moves more than the processes do.
        for round in $(seq "$rounds"); do
            hyperfine -N -i --runs 3 --export-json "$work/cold.$round.json" --style none \
                --prepare "sh -c 'sync; echo 3 > /proc/sys/vm/drop_caches'" \
                -n cold_bare_usr "$bin/bare_walk $u" \
                -n cold_so_usr "$(fsscmd standard) FindFilePath name=*.so rootPath=$u" \
                >/dev/null 2>&1 || { echo "compare.sh: hyperfine failed (cold cache)" >&2; exit 1; }
        done
        cold_note=""
    else
        cold_note="not measured: the page cache cannot be dropped here (needs root and a writable /proc/sys/vm/drop_caches)"
    fi
fi

# Memory of the broad answer: peak RSS of the whole process against the wide texts it hands over.
/usr/bin/time -f %M -o "$work/rss.broad" "$bin/fss" --scanner-config "$work/standard.ini" FindFilePath name='*' rootPath="$u" appendFileName=true >"$work/broad.out"
text_bytes=$(LC_ALL=C awk '{ b += (length($0) + 1) * 4 } END { print b + 0 }' "$work/broad.out")

# The mean time of a command over the rounds of one part: pooled PART NAME.
pooled() {
    jq -s -r --arg n "$2" '[.[].results[] | select(.command == $n) | .mean] | add / length * 1000' "$work/$1".*.json
}
bms() { pooled broad "$1"; }
cms() { pooled cold "$1"; }
echo
echo "| broad queries, mean times (ms) of $rounds rounds of $runs runs | | | |"
echo "|---|---:|---|---|"
for n in bare_usr bare_usr_stat bare_one files_usr dirs_usr files_one dirs_one links_usr targets_usr links_one targets_one \
         match_so_usr match_all_usr ex_so_usr ex_all_usr fresh_1 fresh_5 cache_5 cache_9 remote_young dirs_fresh \
         bare_usr_2c bare_usr_stat_2c files_usr_2c dirs_usr_2c links_usr_2c targets_usr_2c ex_all_usr_2c; do
    row "$n" "$(printf '%.1f' "$(bms "$n")")" "" ""
done
[ -z "$cold_note" ] && for n in cold_bare_usr cold_so_usr; do row "$n" "$(printf '%.1f' "$(cms "$n")")" "" ""; done
echo
echo "| broad-query target | measured | wanted | |"
echo "|---|---:|---|---|"
btarget() { target "$1" "$(bms "$2")" "$(bms "$3")" "$4" "$5"; }
btarget "FindFilePath name=* appendFileName, $u / bare walk" files_usr bare_usr "<=" 2
btarget "FindFilePath name=* directories, $u / bare walk" dirs_usr bare_usr "<=" 2
btarget "FindFilePath name=* appendFileName, $o / bare walk" files_one bare_one "<=" 2
btarget "FindFilePath name=* directories, $o / bare walk" dirs_one bare_one "<=" 2
btarget "ShortcutList, $u / bare walk" links_usr bare_usr "<=" 1.5
btarget "ShortcutTargetList, $u / bare walk" targets_usr bare_usr "<=" 1.5
btarget "ShortcutList, $o / bare walk" links_one bare_one "<=" 1.5
btarget "ShortcutTargetList, $o / bare walk" targets_one bare_one "<=" 1.5
btarget "FileInfoMatch size, *.so, $u / bare walk with stat" match_so_usr bare_usr_stat "<=" 1.5
btarget "FileInfoMatch size, *, $u / bare walk with stat" match_all_usr bare_usr_stat "<=" 1.5
btarget "FindFilePathEx [SIZE], *.so, $u / bare walk with stat" ex_so_usr bare_usr_stat "<=" 1.5
btarget "FindFilePathEx [MTIME], *, $u / bare walk with stat" ex_all_usr bare_usr_stat "<=" 1.5
young=$(awk -v a="$(bms cache_9)" -v b="$(bms cache_5)" 'BEGIN { print (a - b) / 4 }')
fresh=$(awk -v a="$(bms fresh_5)" -v b="$(bms fresh_1)" 'BEGIN { print (a - b) / 4 }')
target "provider_cache young index / fresh walk (name=* directories)" "$young" "$fresh" "<=" 0.5
btarget "provider_remote_cache young index file / fresh walk (whole process)" remote_young dirs_fresh "<=" 0.5
btarget "two cores: FindFilePath name=* appendFileName / bare walk" files_usr_2c bare_usr_2c "<=" 2
btarget "two cores: FindFilePath name=* directories / bare walk" dirs_usr_2c bare_usr_2c "<=" 2
btarget "two cores: ShortcutList / bare walk" links_usr_2c bare_usr_2c "<=" 1.5
btarget "two cores: ShortcutTargetList / bare walk" targets_usr_2c bare_usr_2c "<=" 1.5
btarget "two cores: FindFilePathEx [MTIME] / bare walk with stat" ex_all_usr_2c bare_usr_stat_2c "<=" 1.5
if [ -z "$cold_note" ]; then
    target "cold cache: FindFilePath *.so / cold bare walk" "$(cms cold_so_usr)" "$(cms cold_bare_usr)" "<=" 1.25
else
    row "cold cache: $cold_note" "" "<= 1.25x" ""
fi
peak=$(( $(cat "$work/rss.broad") * 1024 ))
allowed=$(( 2 * text_bytes + 64 * 1024 * 1024 ))
row "memory: peak RSS of name=* over $u, MiB (texts $(( text_bytes / 1048576 )) MiB)" "$(( peak / 1048576 ))" "<= $(( allowed / 1048576 ))" "$(verdict "$peak" "<=" "$allowed")"
