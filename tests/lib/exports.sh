#!/bin/bash
# Compares the names the library exports with those its map declares, and
# checks that it calls neither exit nor _exit.
set -eu
lib=$1 map=$2
want=$(sed -n 's/^ *\(pda_[a-z_]*\);$/\1/p' "$map" | sort)
have=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TDBRVW]$/ { sub(/@.*/, "", $3); print $3 }' | sort)
if [ "$want" != "$have" ]; then
  echo "exported names differ from the map:"
  diff <(echo "$want") <(echo "$have") 2>/dev/null || { echo "want:"; echo "$want"; echo "have:"; echo "$have"; }
  exit 1
fi
[ "$(echo "$want" | wc -l)" -eq 25 ] || { echo "expected 25 names"; exit 1; }
# A library leaves the ending of the process to its caller.
if nm -D --undefined-only "$lib" | grep -Ew '_?exit(@.*)?' >/dev/null; then
  echo "the library calls exit or _exit:"; nm -D --undefined-only "$lib" | grep -Ew '_?exit(@.*)?'; exit 1
fi
echo "25 exported names match"
