#!/bin/bash
# Reads and writes a 16 MiB file through tavmount and with tavget/tavput,
# over tavserve's pseudo-terminal in the same run, and prints the speed of
# the mount against the programs (the best of several rounds; each round runs
# the programs, then mounts, as the port serves one of them at a time).
# Needs /dev/fuse. Prints figures; never fails on a slow result.
set -euo pipefail
bin=${TAV_BIN_DIR:-@TAV_BIN_DIR@}
rounds=5
size=$((16 << 20))
work=$(mktemp -d /tmp/bench_mount.XXXXXX)
serve_pid=""
mount_pid=""
cleanup() {
    if [ -n "$mount_pid" ]; then
        fusermount3 -u -z "$work/mnt" 2>/dev/null || true
        kill "$mount_pid" 2>/dev/null || true
        wait "$mount_pid" 2>/dev/null || true
    fi
    if [ -n "$serve_pid" ]; then
        kill "$serve_pid" 2>/dev/null || true
        wait "$serve_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/dev/M" "$work/mnt"
for i in $(seq 1 $((rounds * 2))); do head -c $size /dev/urandom > "$work/dev/M/R$i.BIN"; done
head -c $size /dev/urandom > "$work/up.bin"

"$bin/tavserve" --root "$work/dev" > "$work/port" 2>/dev/null &
serve_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
export TAVDEV=$(head -1 "$work/port")

now() { date +%s.%N; }
best() { printf '%s\n' "$@" | sort -g | head -1; }
calc() { awk "BEGIN { printf \"%.2f\", $1 }"; }
timed() { local t0; t0=$(now); "$@" > /dev/null 2>&1; awk "BEGIN { print $(now) - $t0 }"; }

get_t=() put_t=() cat_t=() cp_t=()
n=1
for round in $(seq 1 $rounds); do
    # Relative PC names: a leading "/" would start an option.
    get_t+=("$(cd "$work" && timed "$bin/tavget" "M:\\R$n.BIN" got.bin)")
    put_t+=("$(cd "$work" && timed "$bin/tavput" up.bin "M:\\PUT.BIN")")
    "$bin/tavmount" -f "$work/mnt" &
    mount_pid=$!
    for _ in $(seq 200); do mountpoint -q "$work/mnt" && break; sleep 0.05; done
    # Another file than tavget's, so that no page cache answers.
    cat_t+=("$(timed cat "$work/mnt/M/R$((n + 1)).BIN")")
    cp_t+=("$(timed cp "$work/up.bin" "$work/mnt/M/W$round.BIN")")
    fusermount3 -u "$work/mnt"
    wait "$mount_pid" || true
    mount_pid=""
    n=$((n + 2))
done

g=$(best "${get_t[@]}") p=$(best "${put_t[@]}") c=$(best "${cat_t[@]}") w=$(best "${cp_t[@]}")
echo "read  16 MiB: tavget $(calc "16 / $g") MiB/s, cat through the mount $(calc "16 / $c") MiB/s, ratio $(calc "$g / $c") (bound 0.7)"
echo "write 16 MiB: tavput $(calc "16 / $p") MiB/s, cp through the mount $(calc "16 / $w") MiB/s, ratio $(calc "$p / $w") (bound 0.7)"
