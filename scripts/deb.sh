#!/usr/bin/env bash
# Builds the Debian package, checks it with lintian (errors fail, warnings
# are shown), installs it with apt-get, runs the installed tavlist against the
# installed tavserve and removes the package again. Needs root or sudo.
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
ensure_packages dpkg-dev lintian file
build=${TAV_DEB_BUILD_DIR:-$top/build-deb}
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo

cmake -S "$top" -B "$build" -G Ninja -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_BUILD_TYPE=Release \
    -DTAV_TESTS=OFF -DTAV_BENCH=OFF ${TAV_CMAKE_FLAGS:-} >/dev/null
cmake --build "$build" -j "$(nproc)"
rm -f "$build"/tavwire_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/tavwire_*.deb)
echo "-- $deb"

# lintian fails on errors only; warnings are shown. (Run as root it also
# says that this is not recommended.)
rc=0
lintian --no-tag-display-limit --fail-on error "$deb" 2>/dev/null || rc=$?
if [ "$rc" -ne 0 ]; then
    echo "lintian reports errors (status $rc)" >&2
    exit 1
fi

work=$(mktemp -d)
server=""
cleanup() {
    [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
    rm -rf "$work"
    DEBIAN_FRONTEND=noninteractive $sudo apt-get purge -y -qq tavwire >/dev/null 2>&1 || true
}
trap cleanup EXIT

DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "$deb" >/dev/null
mkdir -p "$work/device/M/DOCS"
echo hello >"$work/device/M/DOCS/HELLO.TXT"
/usr/bin/tavserve --root "$work/device" >"$work/port" &
server=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
export TAVDEV=$(head -n 1 "$work/port") TAVTIMEOUT=500
out=$(/usr/bin/tavlist /b /!V /!Q 'M:\DOCS\')
[ "$out" = "HELLO.TXT" ] || { echo "installed tavlist printed: $out" >&2; exit 1; }
/usr/bin/tavinfo >/dev/null 2>&1
pkg-config --exists tavwire
kill "$server" && wait "$server" 2>/dev/null || true
server=""

DEBIAN_FRONTEND=noninteractive $sudo apt-get remove -y -qq tavwire >/dev/null
[ ! -e /usr/bin/tavlist ] || { echo "tavlist left after removal" >&2; exit 1; }
echo "package installed, worked from /usr/bin and was removed"
