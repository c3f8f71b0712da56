#!/usr/bin/env bash
# Sets up what the program needs, builds it and starts it.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$top/build
program=$build/bin/kestrel
user=$(id -un 2>/dev/null || id -u)

# Building writes into the build folder (or makes it in the checkout). A checkout that another
# user built (root, through sudo) cannot be rebuilt by this one, but the program built there
# runs for any user: it is started as it is rather than failing on the first file CMake writes.
can_build() {
  if [[ -e $build ]]; then
    [[ -d $build && -w $build && -x $build ]] || return 1
    [[ ! -e $build/CMakeCache.txt || -w $build/CMakeCache.txt ]]
  else
    [[ -w $top && -x $top ]]
  fi
}

if ! can_build; then
  if [[ -x $program && -f $program ]]; then
    echo "Kestrel was not rebuilt: $build is not writable by $user; starting the program built there." >&2
    exec "$program" "$@"
  fi
  where=$build
  [[ -e $build ]] || where=$top
  echo "Kestrel cannot be built because $user may not write into $where: build it once as the" \
       "owner of the checkout (sudo ./run.sh), or clone Kestrel into a folder of your own." >&2
  exit 1
fi
"$top/scripts/setup.sh"
"$top/scripts/build.sh" "$build" -DBUILD_TESTING=OFF -DKESTREL_BUILD_BENCH=OFF
exec "$program" "$@"
