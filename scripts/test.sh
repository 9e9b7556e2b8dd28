#!/usr/bin/env bash
# Builds everything and runs every test.
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
ensure_packages
build_all "$@"
ctest --test-dir "$build" -j "$(nproc)" --output-on-failure
