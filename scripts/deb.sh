#!/usr/bin/env bash
# Builds the Debian packages from debian/ (dpkg-buildpackage -us -uc -b, in a
# copy of the source under build-deb/, because it writes next to the source
# folder), checks them with lintian (an error or a warning fails), installs
# them with apt-get, tries the installed programs against the installed
# tavserve and builds a program with the installed development files, then
# purges the packages again. Needs root or sudo.
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
ensure_packages dpkg-dev debhelper lintian
build=${TAV_DEB_BUILD_DIR:-$top/build-deb}
packages=(libtavwire0 libtavwire-dev tavwire)
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
fail() { echo "FAIL: $*" >&2; exit 1; }

# The Debian change log carries the project's version.
version=$(sed -n 's/^project(tavwire VERSION \([0-9.]*\).*/\1/p' "$top/CMakeLists.txt")
changelog=$(dpkg-parsechangelog -l "$top/debian/changelog" -S Version)
[ "$changelog" = "$version" ] || fail "debian/changelog is at $changelog, CMakeLists.txt at $version"

rm -rf "$build"
src=$build/tavwire-$version
mkdir -p "$src"
rsync -a --exclude='/.git' --exclude='/build*/' --exclude='/obj-*/' "$top/" "$src/"
log=$build/build.log
if ! (cd "$src" && DEB_BUILD_OPTIONS="parallel=$(nproc) ${DEB_BUILD_OPTIONS:-}" \
        dpkg-buildpackage -us -uc -b) >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    fail "dpkg-buildpackage failed (the whole log: $log)"
fi
# The package build keeps no compiler warnings either (its flags differ).
if grep -n ': warning: ' "$log" >&2; then
    fail "warnings in the package build ($log)"
fi
debs=()
for p in "${packages[@]}"; do debs+=("$build/${p}_${version}_$(dpkg --print-architecture).deb"); done
ls "${debs[@]}" >/dev/null || fail "dpkg-buildpackage did not make the three packages"
echo "-- ${debs[*]##*/}"

# Everything built (the debug symbol packages included), with the .changes
# and .buildinfo files. (Run as root, lintian also says that this is not
# recommended.)
lintian --fail-on error,warning --no-tag-display-limit "$build"/tavwire_"$version"_*.changes 2>/dev/null ||
    fail "lintian reports errors or warnings"

work=$(mktemp -d)
server=""
cleanup() {
    [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
    rm -rf "$work"
    DEBIAN_FRONTEND=noninteractive $sudo apt-get purge -y -qq "${packages[@]}" >/dev/null 2>&1 || true
}
trap cleanup EXIT

DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${debs[@]}" >/dev/null
[ "$(dpkg-query -W -f='${Recommends}' tavwire)" = fuse3 ] || fail "tavwire does not recommend fuse3"
for f in $(dpkg -L tavwire libtavwire0 | grep -E '^/usr/(bin/|lib/.*\.so)'); do
    [ -L "$f" ] || ! readelf -d "$f" | grep -q 'R\(UN\)\{0,1\}PATH' || fail "$f has a run path"
done
mkdir -p "$work/device/M/DOCS"
echo hello >"$work/device/M/DOCS/HELLO.TXT"
/usr/bin/tavserve --root "$work/device" --text1 "Package test" >"$work/port" &
server=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
export TAVDEV=$(head -n 1 "$work/port") TAVTIMEOUT=500
out=$(/usr/bin/tavlist /b /!V /!Q 'M:\DOCS\') || fail "installed tavlist failed"
[ "$out" = "HELLO.TXT" ] || fail "installed tavlist printed: $out"
/usr/bin/tavmount --version >/dev/null || fail "installed tavmount"
bash -c 'source /usr/share/bash-completion/completions/tavmount && complete -p tavmount' >/dev/null ||
    fail "completion of tavmount not installed"

# A client of the development package, with pkg-config and with CMake.
read -r -a flags <<<"$(pkg-config --cflags --libs tavwire)"
cc -Wall -Werror -o "$work/tavinfo" /usr/share/doc/libtavwire-dev/examples/tavinfo.c "${flags[@]}"
cmake -S "$top/tests/install/consumer" -B "$work/consumer" -G Ninja \
    -DTAVINFO_SOURCE=/usr/share/doc/libtavwire-dev/examples/tavinfo.c >/dev/null
cmake --build "$work/consumer" >/dev/null
for program in "$work/tavinfo" "$work/consumer/tavinfo"; do
    "$program" 2>/dev/null | grep -qx "device: *Package test" || fail "$program against the installed library"
done
kill "$server" && wait "$server" 2>/dev/null || true
server=""

DEBIAN_FRONTEND=noninteractive $sudo apt-get purge -y -qq "${packages[@]}" >/dev/null
for f in /usr/bin/tavlist /usr/include/tavwire /usr/lib/*/libtavwire.so.0 /usr/share/bash-completion/completions/tavlist; do
    [ ! -e "$f" ] || fail "$f left after the purge"
done
echo "packages built, lintian-clean, installed, working from /usr and purged"
