#!/usr/bin/env bash
# Configures and builds. Usage: scripts/build.sh BUILD_DIR [extra cmake options]; KESTREL_JOBS caps the parallel jobs.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dir=$1; shift
jobs=${KESTREL_JOBS:-$(nproc 2>/dev/null || echo 2)}
# ccache keys on paths relative to the checkout, so a clone in another folder (CI's) reuses the
# objects a developer's tree already compiled.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$top}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-20G}
cmake -S "$top" -B "$dir" "$@" >/dev/null
cmake --build "$dir" -j "$jobs"
