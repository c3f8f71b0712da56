#!/usr/bin/env bash
# Sets up, builds and runs every test. "./test.sh --sanitize" does the same with ASan and UBSan
# in a separate build folder.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
dir="$top/build"
opts=(-DBUILD_TESTING=ON)
# No test runs the benchmarks: they are built only when asked for (KESTREL_BENCH=1), which keeps
# a small machine's test run short.
[[ ${KESTREL_BENCH:-0} == 1 ]] || opts+=(-DKESTREL_BUILD_BENCH=OFF)
if [[ ${1:-} == --sanitize ]]; then
  dir="$top/build-sanitize"
  opts+=(-DKESTREL_SANITIZE=ON -DKESTREL_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug)
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
fi
# setup.sh installs every tool a test needs, so under this script no test may pass by skipping.
export KESTREL_NO_SKIP=1
"$top/scripts/setup.sh" --test
"$top/scripts/build.sh" "$dir" "${opts[@]}"
cd "$dir"
if ! ctest --output-on-failure -j "${KESTREL_JOBS:-$(nproc 2>/dev/null || echo 2)}" --timeout 600; then
  # A test that waits on a window manager's answers can miss one when every core is busy. What
  # failed runs once more, alone: a test that fails again fails the run; one that then passes is
  # named, so that it is looked at.
  failed=$(sed 's/^[0-9]*:/  /' Testing/Temporary/LastTestsFailed*.log 2>/dev/null || true)
  echo "test.sh: running the failed tests again, one at a time:"
  echo "$failed"
  ctest --rerun-failed --output-on-failure -j 1 --timeout 600
  echo "test.sh: these tests failed under load and passed alone:"
  echo "$failed"
fi
