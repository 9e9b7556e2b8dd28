#!/bin/bash
# Everyday work in a folder mounted by tavmount, over a modelled serial line
# (the shared line model linesim: 115200 bit/s, 1 ms one-way latency): for
# each step the seconds it took and the bytes that crossed the line, against
# the least the protocol needs (the file data and listings that must cross
# at least once; it has no seek and no append), with the targets:
#   - a re-read of a kept file, a second rsync -a and rsync after tar x move
#     no file data (no read or write request);
#   - a first whole read or write reaches 0.95 of the line-rate minimum;
#   - tail -c 100 of a kept file takes less than 0.1 s.
# Bytes on the line are what linesim relayed (its /proc/PID/io); requests are
# counted from tavserve's --verbose log. Needs /dev/fuse, rsync, tar, file.
#
#   LINESIM=/path/to/linesim   the built line model (else it is built from
#                              LINESIM_SRC, default ../shared/tools/linesim.c
#                              beside the source tree)
#   BENCH_MIB=N                size of the big files in MiB (default 1; the
#                              issue's 16 takes some 25 minutes a pass)
# Prints figures; fails only when it cannot run.
set -euo pipefail
bin=${TAV_BIN_DIR:-@TAV_BIN_DIR@}
mib=${BENCH_MIB:-1}
bps=115200
latency_us=1000
work=$(mktemp -d /tmp/bench_mount.XXXXXX)
pids=()
cleanup() {
    fusermount3 -u -z "$work/mnt" 2>/dev/null || true
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

linesim=${LINESIM:-}
if [ -z "$linesim" ]; then
    src=${LINESIM_SRC:-@PROJECT_SOURCE_DIR@/../shared/tools/linesim.c}
    linesim=$work/linesim
    gcc -O2 -o "$linesim" "$src" -lutil
fi

# The device: big files, a folder of small ones, a tree to list.
mkdir -p "$work/dev/M/F" "$work/dev/M/TREE/A/B" "$work/mnt" "$work/src/sub" "$work/tarsrc"
big=$((mib << 20))
head -c $big /dev/urandom > "$work/dev/M/BIG.BIN"
head -c $big /dev/urandom > "$work/dev/M/BIG2.BIN"
for i in $(seq 1 8); do head -c 20000 /dev/urandom > "$work/dev/M/F/R$i.BIN"; done
for i in $(seq 1 2); do head -c 15000 /dev/urandom | base64 -w 76 > "$work/dev/M/F/T$i.TXT"; done
for d in TREE TREE/A TREE/A/B; do for i in $(seq 1 10); do echo "$d $i" > "$work/dev/M/$d/N$i.TXT"; done; done
head -c $big /dev/urandom > "$work/up.bin"
for i in $(seq 1 10); do head -c 10000 /dev/urandom > "$work/src/S$i.BIN"; done
for i in $(seq 1 10); do head -c 10000 /dev/urandom > "$work/src/sub/U$i.BIN"; done
for i in $(seq 1 10); do head -c 10000 /dev/urandom > "$work/tarsrc/X$i.BIN"; done
tar cf "$work/t.tar" -C "$work/tarsrc" .

"$linesim" $bps $latency_us > "$work/ptys" &
pids+=($!)
linesim_pid=$!
for _ in $(seq 100); do [ "$(wc -l < "$work/ptys")" -ge 2 ] && break; sleep 0.05; done
pc_port=$(sed -n 1p "$work/ptys")
dev_port=$(sed -n 2p "$work/ptys")
"$bin/tavserve" --port "$dev_port" --root "$work/dev" --verbose > /dev/null 2> "$work/serve.log" &
pids+=($!)
export TAVDEV=$pc_port TAVLOCKDIR=$work
"$bin/tavmount" -f "$work/mnt" &
pids+=($!)
for _ in $(seq 600); do mountpoint -q "$work/mnt" && break; sleep 0.1; done
mountpoint -q "$work/mnt" || { echo "bench_mount: tavmount did not mount" >&2; exit 1; }

now() { date +%s.%N; }
relayed() { awk '/^rchar/ { print $2 }' "/proc/$linesim_pid/io"; }
data_requests() { grep -ac -E ' cmd (19|20) ' "$work/serve.log" || true; }
line_seconds() { awk "BEGIN { printf \"%.2f\", $1 * 10 / $bps }"; }
# The least bytes a listing of these host folders needs: an entry record
# (count byte, 11 bytes, the name) per entry and the closing zero per folder.
listing_bytes() {
    local total=0 dir name
    for dir in "$@"; do
        for name in "$dir"/*; do total=$((total + 12 + ${#name} - ${#dir} - 1)); done
        total=$((total + 1))
    done
    echo $total
}
sizes() { cat "$@" | wc -c; }

printf '%-46s %8s %10s %10s %9s %8s  %s\n' "step" "seconds" "on line" "minimum" "min/line" "data rq" "target"
row() {   # row NAME MINIMUM_BYTES TARGET COMMAND...
    local name=$1 minimum=$2 target=$3
    shift 3
    local b0 r0 t0 t1 b1 r1
    b0=$(relayed) r0=$(data_requests) t0=$(now)
    (cd "$work" && "$@") > /dev/null 2>&1 || echo "bench_mount: step failed: $name" >&2
    t1=$(now) b1=$(relayed) r1=$(data_requests)
    local secs bytes requests verdict=""
    secs=$(awk "BEGIN { printf \"%.3f\", $t1 - $t0 }")
    bytes=$((b1 - b0))
    requests=$((r1 - r0))
    local line_ratio="-"
    [ "$minimum" -gt 0 ] && line_ratio=$(awk "BEGIN { printf \"%.3f\", $(line_seconds "$minimum") / $secs }")
    case $target in
        nodata) [ "$requests" -eq 0 ] && verdict="no file data: met" || verdict="no file data: MISSED" ;;
        rate) verdict=$(awk "BEGIN { r = $line_ratio; print (r >= 0.95 ? \"line rate >= 0.95: met\" : \"line rate >= 0.95: MISSED\") }") ;;
        fast) verdict=$(awk "BEGIN { print ($secs < 0.1 && $requests == 0 ? \"< 0.1 s, no data: met\" : \"< 0.1 s, no data: MISSED\") }") ;;
    esac
    printf '%-46s %8s %10d %10d %9s %8d  %s\n' "$name" "$secs" "$bytes" "$minimum" "$line_ratio" "$requests" "$verdict"
}

tree_listing=$(listing_bytes "$work/dev/M" "$work/dev/M/F" "$work/dev/M/TREE" "$work/dev/M/TREE/A" "$work/dev/M/TREE/A/B")
row "ls -lR (a cold mount)" "$tree_listing" "" ls -lR mnt/M
row "cat BIG2.BIN (first whole read)" $big rate cat mnt/M/BIG2.BIN
row "tail -c 100 BIG.BIN" $big rate tail -c 100 mnt/M/BIG.BIN
row "tail -c 100 BIG.BIN again (kept)" 0 fast tail -c 100 mnt/M/BIG.BIN
row "cat BIG.BIN again (kept)" 0 nodata cat mnt/M/BIG.BIN
row "file * in a folder" "$(sizes "$work"/dev/M/F/*)" "" sh -c 'file mnt/M/F/*'
row "file * in that folder again" 0 nodata sh -c 'file mnt/M/F/*'
row "echo x >> BIG.BIN (kept: one whole write)" $((big + 2)) rate sh -c 'echo x >> mnt/M/BIG.BIN'
row "cp up.bin mnt/M/ (first whole write)" $big rate cp up.bin mnt/M/UP.BIN
row "cp -r a small tree in" "$(sizes "$work"/src/*.BIN "$work"/src/sub/*)" "" cp -r src mnt/M/CP
row "tar xf t.tar -C mnt/M/X" "$(sizes "$work"/tarsrc/*)" "" sh -c 'mkdir mnt/M/X && tar xf t.tar -C mnt/M/X'
row "stat after tar x: rsync -a tarsrc/ mnt/M/X/" 0 nodata rsync -a tarsrc/ mnt/M/X/
row "rsync -a src/ mnt/M/RS/ (first)" "$(sizes "$work"/src/*.BIN "$work"/src/sub/*)" "" rsync -a src/ mnt/M/RS/
row "rsync -a src/ mnt/M/RS/ (again)" 0 nodata rsync -a src/ mnt/M/RS/
echo "line: $bps bit/s, ${latency_us} us one way; big files $mib MiB; minimum = data and listing bytes that must cross once"
