#!/bin/bash
# Runs a fixed set of commands of every program against tavserve with the
# programs of two builds and compares what each run gave, byte for byte: its
# standard output and standard error (into files), its exit code, every byte
# that crossed the line in each direction (through tests/support/wiretap.c),
# and the files on the PC and the device afterwards. For a change that must
# not alter any output or request: build the code from before the change into
# another folder and run
#
#   tests/tools/compare_builds.sh OLD_BUILD/bin NEW_BUILD/bin
#
# A change that alters some outputs on purpose (a help text) leaves those
# commands out with --except and an extended regular expression for them:
#
#   tests/tools/compare_builds.sh --except '^tavput --help$' OLD/bin NEW/bin
#
# Each build is run with its own tavserve. Two things are blanked before
# comparing: the random part of a temporary device name (~TW12345.TMP), and
# in the device's replies the times of files made during the runs (any
# 4-byte number that reads as a time since the runs began).
# Exits 0 when the two agree, 1 with the differences when they do not.
set -euo pipefail
except=''
if [ $# -ge 2 ] && [ "$1" = --except ]; then except=$2; shift 2; fi
[ $# -eq 2 ] || { echo "usage: $0 [--except REGEX] OLD_BIN_DIR NEW_BIN_DIR" >&2; exit 2; }
old=$(cd "$1" && pwd) new=$(cd "$2" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d /tmp/compare_builds.XXXXXX)
trap 'rm -rf "$work"' EXIT
cc -O2 -o "$work/wiretap" "$here/../support/wiretap.c" -lutil

# The commands, one a line, run by bash in the PC folder with the programs on
# PATH and TAVDEV naming the line.
cat >"$work/commands" <<'EOF'
tavlist 'M:\'
tavlist /b 'M:\'
tavlist /w 'M:\DOCS'
tavlist /s 'M:\*.TXT'
tavlist /s /b 'M:\'
tavlist /a:d /o:-n 'M:\'
tavlist /a:-d /o:s 'M:\'
tavlist /f /l 'M:\DOCS\*.*'
tavlist -w -l 'M:\DOCS\'
tavlist /!Q /!V 'M:\DOCS\'
tavlist 'M:'
tavlist /p 'M:\' </dev/null
tavlist 'M:\NOPE'
tavlist 'M:\NOPE\*.*'
DIRCMD=/b TAVOPT=/!V tavlist 'M:\DOCS'
TAVOPT=/!Q tavlist /b 'M:\DOCS'
tavlist /a:x 'M:\'
tavlist /o:z 'M:\'
tavlist /z 'M:\'
tavlist
tavlist 'M:\' 'M:\DOCS'
tavlist 'M:\AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA'
tavget 'M:\HELLO.TXT' out/
tavget /V 'M:\BIG.BIN' out/big.bin
tavget 'M:\DOCS\A.TXT' out
tavget 'M:\MISSING.TXT' out/
tavget 'M:\HELLO.TXT' nofolder/x/y
tavget -x 'M:\HELLO.TXT' out/
tavget 'M:\HELLO.TXT'
tavput up.txt 'M:\DOCS\'
tavput /V big.bin 'M:\BIG2.BIN'
tavput up.txt 'M:\HELLO.TXT'
tavput -v up.txt 'M:\DOCS\A.TXT'
tavput missing.txt 'M:\'
tavput café.txt 'M:\'
tavput -f up.txt 'M:\F.TXT'
tavput up.txt 'M:\DOCS'
tavput up.txt 'M:\NODIR\X.TXT'
tavput /q up.txt 'M:\'
tavput up.txt
tavput up.txt 'M:\EMPTY'
tavput up.txt 'M:\DOCS\*.TXT'
tavput up.txt 'M:\NODIR\'
tavget 'M:\DOCS\' out/
tavget 'M:\DOCS\B.DOC' out/b.doc
tavget 'M:\DOCS\B.DOC' missing/
tavdup 'M:\HELLO.TXT' 'M:\COPY.TXT'
tavdup 'M:\MISSING.TXT' 'M:\COPY2.TXT'
tavdup 'M:\HELLO.TXT'
tavflags 'M:\*.TXT'
tavflags +r -a 'M:\DOCS\*.*'
tavflags 'M:\COPY.TXT' +h +s
tavflags -h 'M:\COPY.TXT'
tavflags /s 'M:\*.*'
tavflags 'M:\NOPE.*'
tavflags /x 'M:\*.*'
tavflags
tavmove 'M:\COPY.TXT' 'M:\MOVED.TXT'
tavmove 'M:\COPY.TXT' 'M:\MOVED.TXT'
tavmove 'M:\COPY.TXT'
taverase 'M:\MOVED.TXT'
taverase /f 'M:\MOVED.TXT'
taverase
taverase 'M:\NOPE.TXT'
tavmkdir 'M:\NEW'
tavmkdir 'M:\NEW'
tavmkdir 'M:\NEW' 'M:\NEW2'
tavrmdir 'M:\NEW'
tavrmdir 'M:\DOCS'
tavrmdir
TAVDEV=/nonexistent/port tavlist 'M:\'
TAVDEV=/nonexistent/port tavget 'M:\HELLO.TXT' out/
TAVDEV=/nonexistent/port tavput up.txt 'M:\'
TAVDEV=/nonexistent/port tavflags 'M:\*.*'
TAVDEV=/nonexistent/port tavmkdir 'M:\X'
tavlist --help
tavget --help
tavput --help
tavdup --help
tavflags --help
tavmove --help
taverase --help
tavmkdir --help
tavrmdir --help
tavlist /?
tavflags -h
tavlist --version
tavrmdir --version
EOF
if [ -n "$except" ]; then
    grep -Ev -- "$except" "$work/commands" >"$work/kept" || true
    echo "left out: $(($(wc -l <"$work/commands") - $(wc -l <"$work/kept"))) commands matching $except"
    mv "$work/kept" "$work/commands"
fi

# Runs every command with the programs in bin; the results go to out.
run_all() {
    local bin=$1 out=$2
    mkdir -p "$out/dev/M/DOCS/SUB" "$out/dev/M/EMPTY" "$out/pc/out" "$out/runs"
    printf 'hello\n' >"$out/dev/M/HELLO.TXT"
    printf 'first\n' >"$out/dev/M/DOCS/A.TXT"
    printf 'second document\n' >"$out/dev/M/DOCS/B.DOC"
    printf 'third\n' >"$out/dev/M/DOCS/SUB/C.TXT"
    seq 1 6000 >"$out/dev/M/BIG.BIN"
    printf 'new text\n' >"$out/pc/up.txt"
    printf 'accent\n' >"$out/pc/café.txt"
    seq 2 7000 >"$out/pc/big.bin"
    find "$out/dev" "$out/pc" -exec touch -h -d '2024-01-02 03:04:05 UTC' {} +
    "$bin/tavserve" --root "$out/dev" --size-unit 3 --utc-offset 0 >"$out/port" 2>"$out/tavserve.err" &
    local server=$!
    for _ in $(seq 100); do [ -s "$out/port" ] && break; sleep 0.05; done
    local port n=0 line
    port=$(head -n 1 "$out/port")
    while IFS= read -r line; do
        n=$((n + 1))
        local tag
        tag=$(printf '%03d' $n)
        "$work/wiretap" "$port" "$out/runs/$tag" >"$out/tap" &
        local tap=$!
        for _ in $(seq 100); do [ -s "$out/tap" ] && break; sleep 0.02; done
        (cd "$out/pc" && env -i PATH="$bin:/usr/bin:/bin" HOME="$HOME" LANG=C.UTF-8 TZ=UTC TAVTIMEOUT=300 \
            TAVLOCKDIR="$out" TAVDEV="$(head -n 1 "$out/tap")" bash -c "$line" \
            >"$out/runs/$tag.out" 2>"$out/runs/$tag.err"; echo $? >"$out/runs/$tag.code") || true
        kill $tap
        wait $tap 2>/dev/null || true
        rm -f "$out/tap"
        touch "$out/runs/$tag.pc" "$out/runs/$tag.dev"
    done <"$work/commands"
    kill $server
    wait $server 2>/dev/null || true
    rm -f "$out/port" "$out/tavserve.err"
    # What is on the PC and the device afterwards.
    (cd "$out" && find dev pc -printf '%p %y %s %m\n' | LC_ALL=C sort >runs/files)
    (cd "$out" && find dev pc -type f -print0 | LC_ALL=C sort -z | xargs -0 cat >runs/contents)
    LC_ALL=C sed -i -E 's/~TW[0-9A-F]{5}\.TMP/~TW_____.TMP/g' "$out"/runs/*
    perl -e 'my ($lo, $hi) = (shift, shift);
        for my $file (@ARGV) {
            open my $in, "<:raw", $file or die; local $/; my $d = <$in>; close $in;
            for (my $i = 0; $i + 4 <= length $d; $i++) {
                my $v = unpack "V", substr($d, $i, 4);
                if ($v >= $lo && $v <= $hi) { substr($d, $i, 4) = "TIME"; $i += 3; }
            }
            open my $out, ">:raw", $file or die; print $out $d; close $out;
        }' "$((started - 5))" "$(($(date +%s) + 5))" "$out"/runs/*.dev
}

started=$(date +%s)
run_all "$old" "$work/old"
run_all "$new" "$work/new"
if diff -r "$work/old/runs" "$work/new/runs" >"$work/diff"; then
    echo "the two builds agree: $(wc -l <"$work/commands") commands, outputs, exit codes, the wire and the files"
    exit 0
fi
n=0
while IFS= read -r line; do
    n=$((n + 1))
    tag=$(printf '%03d' $n)
    for part in out err code pc dev; do
        cmp -s "$work/old/runs/$tag.$part" "$work/new/runs/$tag.$part" || echo "differs ($part): $line"
    done
done <"$work/commands"
cmp -s "$work/old/runs/files" "$work/new/runs/files" || echo "differs: the files afterwards"
cmp -s "$work/old/runs/contents" "$work/new/runs/contents" || echo "differs: the files' contents afterwards"
head -c 20000 "$work/diff"
exit 1
