#!/bin/bash
# Installs the build into a temporary prefix and uses it as others would: a
# program compiled with pkg-config alone and one built with find_package, both
# run against the installed tavserve; no run path in the installed files, nor
# in those of a staged install; the pkg-config file still right after the tree
# is moved; uninstall removes every installed file and the folders the install
# made, and nothing else.
# Arguments: build dir, source dir, C compiler, CMake generator, libdir,
# expected run path of installed programs (empty: none).
set -euo pipefail
build=$1 source=$2 cc=$3 generator=$4 libdir=$5 want_rpath=${6-}

fail() { echo "FAIL: $*" >&2; exit 1; }
tmp=$(mktemp -d)
server=""
manifest=$build/install_manifest.txt note=$build/install_folders.txt
cleanup() {
    [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
    # The developer's own install manifest and note of folders (for the
    # uninstall target) are kept.
    for f in "$manifest" "$note"; do
        if [ -f "$tmp/${f##*/}.saved" ]; then mv -f "$tmp/${f##*/}.saved" "$f"; else rm -f "$f"; fi
    done
    rm -rf "$tmp"
}
trap cleanup EXIT
for f in "$manifest" "$note"; do [ ! -f "$f" ] || cp -p "$f" "$tmp/${f##*/}.saved"; done

# A folder of someone else's in the prefix.
prefix=$tmp/prefix
mkdir -p "$prefix/share/man"
echo other >"$prefix/share/man/OTHER"
cmake --install "$build" --prefix "$prefix" >/dev/null
cp "$manifest" "$tmp/manifest"
cp "$note" "$tmp/note"

# Run paths: none under a standard prefix, never one into the build tree.
runpath() { readelf -d "$1" | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]/\2/p'; }
for f in "$prefix"/bin/* "$prefix/$libdir"/libtavwire.so.*.*; do
    [ -L "$f" ] && continue
    got=$(runpath "$f")
    case $f in *.so.*) want="" ;; *) want=$want_rpath ;; esac
    [ "$got" = "$want" ] || fail "$f: run path '$got', want '$want'"
done
# A staged install (DESTDIR, as package builds make it) gets the same.
DESTDIR=$tmp/stage cmake --install "$build" --prefix "$prefix" >/dev/null
for f in "$tmp/stage$prefix"/bin/*; do
    got=$(runpath "$f")
    [ "$got" = "$want_rpath" ] || fail "staged $f: run path '$got', want '$want_rpath'"
done
got=$(runpath "$build/bin/tavlist")
[ "$got" = '$ORIGIN/../lib' ] || fail "build tree tavlist: run path '$got'"
[ -z "$(runpath "$build/lib/libtavwire.so")" ] || fail "build tree library has a run path"

[ -f "$prefix/include/tavwire/pda.h" ] || fail "header not at include/tavwire/pda.h"

# pkg-config alone: both spellings of the include.
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
read -r -a flags <<<"$(pkg-config --cflags --libs tavwire)"
"$cc" -Wall -Werror -o "$tmp/tavinfo-pc" "$source/examples/tavinfo.c" "${flags[@]}"
"$cc" -Wall -Werror -o "$tmp/version-pc" "$source/tests/install/consumer/version.c" "${flags[@]}"

# find_package from the prefix.
cmake -S "$source/tests/install/consumer" -B "$tmp/consumer" -G "$generator" \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_PREFIX_PATH="$prefix" \
    -DTAVINFO_SOURCE="$source/examples/tavinfo.c" >/dev/null
cmake --build "$tmp/consumer" >/dev/null

# Run them all against the installed emulator.
export LD_LIBRARY_PATH=$prefix/$libdir TAVTIMEOUT=300
mkdir -p "$tmp/device/M"
echo hello >"$tmp/device/M/HELLO.TXT"
"$prefix/bin/tavserve" --root "$tmp/device" --text1 "Install test" >"$tmp/port" &
server=$!
for _ in $(seq 100); do
    [ "$(wc -l <"$tmp/port")" -ge 1 ] && break
    sleep 0.1
done
port=$(head -n 1 "$tmp/port")
[ -n "$port" ] || fail "tavserve did not start"

for program in "$tmp/tavinfo-pc" "$tmp/consumer/tavinfo"; do
    out=$("$program" "$port" 2>/dev/null) || fail "$program failed"
    grep -qx "library: *version 0.30" <<<"$out" || fail "$program: $out"
    grep -qx "device: *Install test" <<<"$out" || fail "$program: $out"
done
for program in "$tmp/version-pc" "$tmp/consumer/tavversion"; do
    [ "$("$program")" = "version 0.30" ] || fail "$program"
done
out=$(TAVDEV=$port "$prefix/bin/tavlist" /b /!V /!Q 'M:\' 2>/dev/null) || fail "installed tavlist failed"
[ "$out" = "HELLO.TXT" ] || fail "installed tavlist: $out"

# The pkg-config file follows the tree.
mv "$prefix" "$tmp/moved"
dir=$(PKG_CONFIG_PATH=$tmp/moved/$libdir/pkgconfig pkg-config --variable=includedir tavwire)
[ -f "$dir/tavwire/pda.h" ] || fail "moved tree: includedir $dir"
mv "$tmp/moved" "$prefix"

cmake -DTAV_MANIFEST="$tmp/manifest" -DTAV_FOLDERS="$tmp/note" -P "$build/packaging/uninstall.cmake" >/dev/null
left=$(cd "$prefix" && find . | sort | tr '\n' ' ')
[ "$left" = ". ./share ./share/man ./share/man/OTHER " ] || fail "left after uninstall: $left"
echo "install test passed"
