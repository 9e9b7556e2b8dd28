#!/usr/bin/env bash
# Builds the programs, starts the device emulator on a sample device tree and
# shows the programs at work on it.
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
ensure_packages
build_programs
bin=$build/bin

work=$(mktemp -d)
server_pid=""
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
    chmod -R u+w "$work" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# The sample device: drive M: with a few documents.
mkdir -p "$work/device/M/DOCS/OLD" "$work/device/M/APPS" "$work/pc"
printf 'Shopping list\r\nMilk\r\nBread\r\n' > "$work/device/M/DOCS/LIST.TXT"
printf 'Meeting at ten.\r\n' > "$work/device/M/DOCS/NOTES.TXT"
head -c 3000 /dev/zero | tr '\0' 'x' > "$work/device/M/DOCS/OLD/DRAFT.TXT"
head -c 12345 /dev/urandom > "$work/device/M/APPS/CALC.APP"
touch -d '2026-03-14 09:26' "$work/device/M/DOCS/LIST.TXT"
touch -d '2026-11-02 17:45' "$work/device/M/DOCS/NOTES.TXT"

"$bin/tavserve" --root "$work/device" --utc-offset 0 --size-unit 2 > "$work/port" &
server_pid=$!
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
export TAVDEV=$(head -n 1 "$work/port")
export TZ=UTC

run() {
    echo
    echo "\$ $*"
    "$@" 2>/dev/null
}

echo "Device emulator serving $work/device on $TAVDEV"
run "$bin/tavinfo"
for tool in tavlist tavput tavget; do
    [ -x "$bin/$tool" ] || { echo "($tool is not built yet)"; exit 0; }
done
run "$bin/tavlist" 'M:\' /s
printf 'Written on the PC.\n' > "$work/pc/hello.txt"
run "$bin/tavput" -- "$work/pc/hello.txt" 'M:\DOCS\'
run "$bin/tavget" -- 'M:\DOCS\HELLO.TXT' "$work/pc/back.txt"
if cmp -s "$work/pc/hello.txt" "$work/pc/back.txt"; then
    echo "hello.txt went to the device and came back unchanged."
else
    echo "hello.txt came back different!" >&2
    exit 1
fi
run "$bin/tavlist" 'M:\DOCS'
mkdir "$work/pc/all"
run "$bin/tavget" -- 'M:\DOCS\*.TXT' "$work/pc/all/"
