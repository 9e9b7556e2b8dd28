#!/bin/bash
# Everyday work in a folder mounted by tavmount, over a modelled serial line
# (the shared line model linesim: 115200 bit/s, 1 ms one-way latency): for
# each step the seconds it took, the bytes that crossed the line and the
# exchanges (requests) the device got, against the least the protocol needs
# (the file data and listings that must cross at least once; it has no seek
# and no append), with the targets:
#   - a re-read of a kept file, a second rsync -a and rsync after tar x move
#     no file data (no read or write request);
#   - a first whole read or write reaches 0.95 of the line-rate minimum;
#   - tail -c 100 of a kept file takes less than 0.1 s;
#   - ls -l of a folder of 3,000 entries lists it once;
#   - a first rsync -a of 30 small files takes at most 1.3 times the 123
#     exchanges it needs;
#   - while a whole file is read or written, a stat, an ls of a kept folder
#     and a cat of a kept small file answer at once (a quarter of a chunk of
#     the transfer, a program's own start), and an ls that needs the line
#     waits at most one chunk longer than it takes on an idle line; a chunk's
#     time is the transfer's own seconds per data request in the same run.
# Then big folders through a mount on tavserve's own pseudo-terminal: a warm
# ls -l of each size against the same ls -l of the folder tavserve serves
# (at most 10 times), the largest against the smallest (at most 12 times
# the time for 10 times the entries), and tavmount's memory for the listing
# against tavlist's (at most 2 times).
# Bytes on the line are what linesim relayed (its /proc/PID/io); requests are
# counted from tavserve's --verbose log. Needs /dev/fuse, rsync, tar, file and
# GNU time (/usr/bin/time).
#
#   LINESIM=/path/to/linesim   the built line model (else it is built from
#                              LINESIM_SRC, default ../shared/tools/linesim.c
#                              beside the source tree)
#   BENCH_MIB=N                size of the big files in MiB (default 1; the
#                              issue's 16 takes some 25 minutes a pass)
#   BENCH_ROWS=PATTERN         only the rows whose name matches (grep -E)
#   BENCH_FOLDERS="N M"        entries of the big folders (default 10000 100000;
#                              empty for none)
# A row fails when its command failed, when the line model is gone, or when
# its byte count is negative or more than the line could carry in its time;
# the benchmark then exits 1. A missed target is printed, not a failure.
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
mkdir -p "$work/small" "$work/dev/L/L3K"
(cd "$work/dev/L/L3K" && seq -f 'F%05g.TXT' 1 3000 | xargs touch)
for i in $(seq 1 30); do head -c $((1000 + i * 47)) /dev/urandom > "$work/small/M$i.BIN"; done
head -c $big /dev/urandom > "$work/dev/M/BIG3.BIN"
for q in Q1 Q2 Q3 Q4; do mkdir "$work/dev/L/$q" && for i in $(seq 1 10); do echo "$q $i" > "$work/dev/L/$q/N$i.TXT"; done; done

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
relayed() { kill -0 "$linesim_pid" 2>/dev/null && awk '/^rchar/ { print $2 }' "/proc/$linesim_pid/io" 2>/dev/null || true; }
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

rows=${BENCH_ROWS:-.}
failed=0
printf '%-46s %8s %10s %10s %9s %8s %9s  %s\n' "step" "seconds" "on line" "minimum" "min/line" "data rq" "exchanges" "target"
exchanges() { grep -ac ' cmd ' "$work/serve.log" || true; }
row() {   # row NAME MINIMUM_BYTES TARGET COMMAND...
    local name=$1 minimum=$2 target=$3
    shift 3
    echo "$name" | grep -qE -- "$rows" || return 0
    local b0 r0 x0 t0 t1 b1 r1 x1 code=0
    b0=$(relayed) r0=$(data_requests) x0=$(exchanges) t0=$(now)
    (cd "$work" && "$@") > /dev/null 2>&1 || code=$?
    t1=$(now) b1=$(relayed) r1=$(data_requests) x1=$(exchanges)
    local secs bytes requests exchanged verdict="" fault=""
    secs=$(awk "BEGIN { printf \"%.3f\", $t1 - $t0 }")
    requests=$((r1 - r0))
    exchanged=$((x1 - x0))
    # Both directions at once, and what linesim may have read ahead of the line.
    local most
    most=$(awk "BEGIN { printf \"%d\", 2 * ($secs * $bps / 10 + 65536) }")
    if [ -z "$b0" ] || [ -z "$b1" ]; then
        fault="the line model is gone"
        bytes=-1
    else
        bytes=$((b1 - b0))
        [ "$bytes" -lt 0 ] && fault="negative byte count"
        [ "$bytes" -gt "$most" ] && fault="more bytes than the line carries in $secs s"
    fi
    [ "$code" -ne 0 ] && fault="command failed (exit $code)"
    local line_ratio="-"
    [ "$minimum" -gt 0 ] && line_ratio=$(awk "BEGIN { printf \"%.3f\", $(line_seconds "$minimum") / $secs }")
    case $target in
        nodata) [ "$requests" -eq 0 ] && verdict="no file data: met" || verdict="no file data: MISSED" ;;
        rate) verdict=$(awk "BEGIN { r = $line_ratio; print (r >= 0.95 ? \"line rate >= 0.95: met\" : \"line rate >= 0.95: MISSED\") }") ;;
        fast) verdict=$(awk "BEGIN { print ($secs < 0.1 && $requests == 0 ? \"< 0.1 s, no data: met\" : \"< 0.1 s, no data: MISSED\") }") ;;
        once) verdict=$(awk "BEGIN { r = $bytes / $minimum; printf \"%.2f of one listing, < 1.5: %s\", r, (r < 1.5 ? \"met\" : \"MISSED\") }") ;;
        exchanges:*)
            local least=${target#exchanges:}
            verdict=$(awk "BEGIN { r = $exchanged / $least; printf \"%.2f of %d exchanges, <= 1.3: %s\", r, $least, (r <= 1.3 ? \"met\" : \"MISSED\") }") ;;
    esac
    if [ -n "$fault" ]; then
        verdict="FAILED: $fault"
        line_ratio="-"
        failed=1
    fi
    printf '%-46s %8s %10d %10d %9s %8d %9d  %s\n' "$name" "$secs" "$bytes" "$minimum" "$line_ratio" "$requests" "$exchanged" "$verdict"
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
row "ls -l of 3,000 entries (listed once)" "$(listing_bytes "$work/dev/L" "$work/dev/L/L3K")" once ls -l mnt/L/L3K
# 123 exchanges: each new file's open, one write, close and time, and the
# few of the new folder.
row "rsync -a of 30 small files (first)" "$(sizes "$work"/small/*)" exchanges:123 rsync -a small/ mnt/M/SMALL/

# Other programs while a whole file crosses the line: what each waited, in
# chunks of the transfer (its seconds per data request).
took() {   # took COMMAND...: its seconds; fails with it
    local t0
    t0=$(now)
    (cd "$work" && "$@") > /dev/null 2>&1 || return 1
    awk "BEGIN { printf \"%.3f\", $(now) - $t0 }"
}
during() {   # during NAME IDLE_FOLDER BUSY_FOLDER COMMAND...: two folders of one size, not kept
    local name=$1 idle_folder=$2 busy_folder=$3
    shift 3
    echo "$name" | grep -qE -- "$rows" || return 0
    local fault="" idle st ls cat line r0 t0 t1 r1 pid code=0
    took sh -c 'ls mnt/L mnt/M/F && cat mnt/M/F/T1.TXT' > /dev/null || fault="priming failed"
    idle=$(took ls "mnt/L/$idle_folder") || fault="ls on an idle line failed"
    r0=$(data_requests) t0=$(now)
    (cd "$work" && "$@") > /dev/null 2>&1 &
    pid=$!
    for _ in $(seq 200); do [ "$(data_requests)" -ge $((r0 + 3)) ] && break; sleep 0.05; done
    st=$(took stat mnt/M/F/R1.BIN) || fault="stat failed"
    ls=$(took ls mnt/M/F) || fault="ls failed"
    cat=$(took cat mnt/M/F/T1.TXT) || fault="cat failed"
    line=$(took ls "mnt/L/$busy_folder") || fault="ls on the busy line failed"
    wait $pid || code=$?
    t1=$(now) r1=$(data_requests)
    [ "$code" -ne 0 ] && fault="the transfer failed (exit $code)"
    [ -z "$(relayed)" ] && fault="the line model is gone"
    [ "$r1" -le "$r0" ] && fault="no data requests"
    local verdict
    if [ -n "$fault" ]; then
        verdict="FAILED: $fault"
        failed=1
        printf '%-46s %8s  %s\n' "$name" "-" "$verdict"
        return 0
    fi
    awk -v name="$name" -v secs="$(awk "BEGIN { print $t1 - $t0 }")" -v n=$((r1 - r0)) \
        -v st="$st" -v ls="$ls" -v cat="$cat" -v line="$line" -v idle="$idle" 'BEGIN {
        chunk = secs / n
        a = st / chunk; b = ls / chunk; c = cat / chunk; d = (line - idle) / chunk
        met = a <= 0.25 && b <= 0.25 && c <= 0.25 && d <= 1
        printf "%-46s %8.3f  stat %.2f, ls %.2f, cat %.2f, line ls +%.2f chunks; <= 0.25, 0.25, 0.25, 1: %s\n",
            name, chunk, a, b, c, d, (met ? "met" : "MISSED")
    }'
}
printf '\n%-46s %8s  %s\n' "while a whole file crosses the line" "chunk s" "waits of other programs, in chunks"
during "while cat BIG3.BIN (whole read)" Q1 Q2 cat mnt/M/BIG3.BIN
during "while cp up.bin mnt/M/UP3.BIN (whole write)" Q3 Q4 cp up.bin mnt/M/UP3.BIN
echo "line: $bps bit/s, ${latency_us} us one way; big files $mib MiB; minimum = data and listing bytes that must cross once"

# Big folders, through a mount on tavserve's own pseudo-terminal (on the line
# model a listing of 100,000 entries takes minutes to cross): warm ls -l
# through the mount against ls -l of the served folder, in one run.
folders=${BENCH_FOLDERS-10000 100000}
[ -z "$folders" ] && exit $failed
fusermount3 -u "$work/mnt"
mkdir -p "$work/big"
serve_folder() {   # serve_folder N: a device whose M:\BIG holds N entries, mounted on mnt
    local n=$1
    rm -rf "$work/big/M" && mkdir -p "$work/big/M/BIG"
    (cd "$work/big/M/BIG" && seq -f 'F%07g.TXT' 1 "$n" | xargs touch)
    : > "$work/big.ptys"
    "$bin/tavserve" --root "$work/big" > "$work/big.ptys" 2> /dev/null &
    pids+=($!)
    big_server=$!
    for _ in $(seq 100); do [ -s "$work/big.ptys" ] && break; sleep 0.05; done
    export TAVDEV=$(head -1 "$work/big.ptys")
    "$bin/tavmount" -f -o cache_timeout=3600 "$work/mnt" &
    pids+=($!)
    big_mount=$!
    for _ in $(seq 600); do mountpoint -q "$work/mnt" && break; sleep 0.1; done
}
seconds_of() {   # seconds_of VAR COMMAND...: the seconds COMMAND took, in VAR
    local var=$1 t0 t1
    shift
    t0=$(now)
    "$@" > /dev/null 2>&1 || { echo "bench_mount: failed: $*" >&2; failed=1; }
    t1=$(now)
    printf -v "$var" '%s' "$(awk "BEGIN { printf \"%.3f\", $t1 - $t0 }")"
}
peak_kb() { awk '/^VmHWM/ { print $2 }' "/proc/$1/status"; }
printf '\n%-22s %10s %10s %8s %8s %12s %12s %8s\n' "ls -l of a folder" "mount s" "host s" "ratio" "target" "tavmount kB" "tavlist kB" "ratio"
first_n="" first_s=""
for n in $folders; do
    serve_folder "$n"
    ls -l "$work/mnt/M/BIG" > /dev/null   # the listing crosses once
    seconds_of warm ls -l "$work/mnt/M/BIG"
    seconds_of host ls -l "$work/big/M/BIG"
    mount_kb=$(peak_kb "$big_mount")
    fusermount3 -u "$work/mnt"
    wait "$big_mount" || true
    /usr/bin/time -o "$work/tavlist.kb" -f %M "$bin/tavlist" /b 'M:\BIG\*.*' > /dev/null 2>&1 || failed=1
    tavlist_kb=$(tail -1 "$work/tavlist.kb")
    kill "$big_server"
    wait "$big_server" 2> /dev/null || true
    [ -n "${BENCH_DEBUG:-}" ] && echo "warm=$warm host=$host mount=$mount_kb tavlist=$tavlist_kb" >&2
    awk "BEGIN { r = $warm / $host; m = $mount_kb / $tavlist_kb;
        printf \"%-22s %10.3f %10.3f %8.2f %8s %12d %12d %8.2f  %s\\n\", \"$n entries\", $warm, $host, r, \"<= 10\",
            $mount_kb, $tavlist_kb, m, (r <= 10 && m <= 2 ? \"met\" : \"MISSED\") }"
    if [ -z "$first_n" ]; then
        first_n=$n first_s=$warm
    else
        awk "BEGIN { r = $warm / $first_s; b = 1.2 * $n / $first_n;
            printf \"%-22s %10.3f %10.3f %8.2f %8s  %s\\n\", \"$n against $first_n\", $warm, $first_s, r, \"<= \" b,
                (r <= b ? \"met\" : \"MISSED\") }"
    fi
done
exit $failed
