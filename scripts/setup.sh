# Shared by demo.sh and test.sh: installs what the build needs when it is
# missing, then configures and builds into build/.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${TAV_BUILD_DIR:-$top/build}

# Debian packages the build and the tests use.
TAV_PACKAGES=(cmake ninja-build g++ libgtest-dev libc-bin pkg-config binutils fuse3 libfuse3-dev rsync)

ensure_packages() {
    local missing=()
    for p in "${TAV_PACKAGES[@]}" "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
}

build_all() {
    cmake -S "$top" -B "$build" -G Ninja "$@" >/dev/null
    cmake --build "$build" -j "$(nproc)"
}

# Only what a user runs: the library, the programs and the emulator; the
# tests and benchmarks are left for build_all.
build_programs() {
    cmake -S "$top" -B "$build" -G Ninja >/dev/null
    local targets=(tavwire tavserve)
    for src in "$top"/tools/tav*.cpp; do targets+=("$(basename "$src" .cpp)"); done
    [ -f "$top/examples/tavinfo.c" ] && targets+=(tavinfo)
    cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"
}
