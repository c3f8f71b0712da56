#!/usr/bin/env bash
# Configures and builds. Usage: scripts/build.sh BUILD_DIR [extra cmake options]; KESTREL_JOBS caps the parallel jobs.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dir=$1; shift
jobs=${KESTREL_JOBS:-$(nproc 2>/dev/null || echo 2)}
source "$top/scripts/ccache-env.sh"
# A folder configured with these very options by this script, whose cache nobody changed since,
# is not configured again: the build itself runs CMake again when a CMakeLists.txt changed, and a
# warm ./run.sh starts the program sooner.
stamp=$dir/.kestrel-configured
# KESTREL_NO_SKIP is read when configuring (a skipped script test then fails): a folder
# configured without it is configured again under ./test.sh.
want=$(printf '%s\n' "$top" "KESTREL_NO_SKIP=${KESTREL_NO_SKIP:-}" "$@")
if [[ -f $dir/CMakeCache.txt && -f $stamp && $stamp -nt $dir/CMakeCache.txt && $(<"$stamp") == "$want" ]]; then
  :
else
  cmake -S "$top" -B "$dir" "$@" >/dev/null
  printf '%s\n' "$want" >"$stamp"
fi
cmake --build "$dir" -j "$jobs"
