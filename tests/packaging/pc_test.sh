#!/bin/bash
# The pkg-config file as pkg-config reads it: for the system's prefix /usr
# (the Debian packages) plain paths, of which pkg-config leaves out the
# system's include folder; for any other prefix a file that finds the prefix
# from its own place, also after the tree has moved.
# Arguments: source dir.
set -euo pipefail
source=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
libdir=lib/x86_64-linux-gnu

# As the packages have it: the file lies in the system's own pkg-config folder.
cmake -DSOURCE="$source" -DOUT="$tmp/usr" -DPREFIX=/usr -DLIBDIR=$libdir -DRELOCATABLE=OFF -P "$source/tests/packaging/pc_file.cmake"
grep -q '^prefix=/usr$' "$tmp/usr/$libdir/pkgconfig/tavwire.pc" || fail "packaged prefix: $(cat "$tmp/usr/$libdir/pkgconfig/tavwire.pc")"
got=$(PKG_CONFIG_SYSTEM_INCLUDE_PATH=/usr/include PKG_CONFIG_SYSTEM_LIBRARY_PATH=/usr/$libdir \
      PKG_CONFIG_PATH="$tmp/usr/$libdir/pkgconfig" pkg-config --cflags --libs tavwire | xargs)
[ "$got" = "-I/usr/include/tavwire -ltavwire" ] || fail "packaged flags: '$got'"

# Elsewhere: relocatable, right where it lies after a move.
cmake -DSOURCE="$source" -DOUT="$tmp/opt" -DPREFIX=/opt/tav -DLIBDIR=lib -DRELOCATABLE=ON -P "$source/tests/packaging/pc_file.cmake"
mv "$tmp/opt" "$tmp/moved"
got=$(PKG_CONFIG_PATH="$tmp/moved/lib/pkgconfig" pkg-config --cflags --libs tavwire | xargs)
top=$tmp/moved/lib/pkgconfig/../..
[ "$got" = "-I$top/include/tavwire -I$top/include -L$top/lib -ltavwire" ] || fail "moved flags: '$got'"
echo "pkg-config files right for /usr and after a move"
