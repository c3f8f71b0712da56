#!/usr/bin/env bash
# Sets up, builds and runs every test. "./test.sh --sanitize" does the same with ASan and UBSan
# in a separate build folder.
#
# Some tests need root (loop devices, device nodes, mounts; ctest label "root"). Run by root,
# everything runs as root. Run by a user who may use sudo, the others run as that user and then
# these through sudo, and what they wrote into the build folder is given back to the user. Any
# other user is told so before anything is built.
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
# The file-system tools the fixtures are made with (mkfs.vfat, mkntfs, sfdisk) live in the sbin
# folders, which an ordinary user's PATH leaves out.
export PATH="$PATH:/usr/local/sbin:/usr/sbin:/sbin"
jobs=${KESTREL_JOBS:-$(nproc 2>/dev/null || echo 2)}

as_root=()
if [[ $(id -u) -ne 0 ]]; then
  # sudo -v asks for the password now, not after the build.
  if ! command -v sudo >/dev/null || ! sudo -v; then
    echo "test.sh: some tests need root (loop devices, mounts): run ./test.sh as root or as a user who may use sudo" >&2
    exit 1
  fi
  # The build and the other tests outlast sudo's grace time: keeping it fresh spares the user a
  # second password question an hour later.
  while sleep 120; do sudo -n -v 2>/dev/null || break; done &
  keep_sudo=$!
  trap 'kill "$keep_sudo" 2>/dev/null || true' EXIT
  # sudo starts from a clean environment: the tests get what this script set.
  as_root=(sudo env KESTREL_NO_SKIP=1 ${ASAN_OPTIONS:+ASAN_OPTIONS=$ASAN_OPTIONS}
           ${UBSAN_OPTIONS:+UBSAN_OPTIONS=$UBSAN_OPTIONS})
fi

"$top/scripts/setup.sh" --test
"$top/scripts/build.sh" "$dir" "${opts[@]}"
cd "$dir"

# run_tests [COMMAND...] -- [CTEST OPTIONS...]: runs the tests, through COMMAND when one is given.
# A test that waits on a window manager's answers can miss one when every core is busy. What
# failed runs once more, alone: a test that fails again fails the run; one that then passes is
# named, so that it is looked at.
run_tests() {
  local runner=()
  while [[ $1 != -- ]]; do runner+=("$1"); shift; done
  shift
  if "${runner[@]}" ctest --output-on-failure -j "$jobs" --timeout 600 "$@"; then
    return 0
  fi
  local failed
  failed=$(sed 's/^[0-9]*:/  /' Testing/Temporary/LastTestsFailed*.log 2>/dev/null || true)
  echo "test.sh: running the failed tests again, one at a time:"
  echo "$failed"
  "${runner[@]}" ctest --rerun-failed --output-on-failure -j 1 --timeout 600 || return 1
  echo "test.sh: these tests failed under load and passed alone:"
  echo "$failed"
}

if ((${#as_root[@]} == 0)); then
  run_tests --
  exit 0
fi
status=0
run_tests -- -LE root || status=1
# Whatever the tests that ran as root made in the build folder goes back to the user, so that
# the next build and test run can write there.
trap 'kill "$keep_sudo" 2>/dev/null || true; sudo chown -R --from=0 "$(id -u):$(id -g)" "$dir"' EXIT
echo "test.sh: the tests that need root, through sudo:"
run_tests "${as_root[@]}" -- -L root || status=1
exit $status
