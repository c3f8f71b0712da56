#!/usr/bin/env bash
# ./run.sh as its users meet it. The owner of the checkout sets up, builds and starts the
# program. Another user (an ordinary user in a checkout that root built) may not write the build
# folder: the program built there is started as it is, with one line saying that it was not
# rebuilt; without a built program, or without a build folder in a checkout that is not theirs,
# one line says what is wrong and what to do, and nothing else is printed.
#
# Each case runs a copy of run.sh in a checkout of its own, beside stand-ins for the setup and
# build scripts and for the program that say on stdout that they ran. Run as root, the test
# makes a user of its own for the other user (and removes it again); run as a user, the folders
# that user may not write are made read-only to them.
# Usage: run_script.sh RUN_SH WORK_DIR
set -uo pipefail
run_sh=$1
work=$2
other_user=""
cleanup() {
  [[ -d $work ]] && chmod -R u+w "$work" 2>/dev/null
  [[ -n $other_user ]] && userdel "$other_user" 2>/dev/null
}
trap cleanup EXIT
fail() {
  echo "run_script: $*"
  exit 1
}

rm -rf "$work" && mkdir -p "$work" || fail "no work folder $work"
chmod 755 "$work"
as_other=()
if ((EUID == 0)); then
  for tool in setpriv useradd userdel; do command -v "$tool" >/dev/null || fail "$tool is missing"; done
  other_user=kestrel-run-$$
  useradd --no-create-home --home-dir "$work" --shell /usr/sbin/nologin --user-group "$other_user" ||
    { other_user=""; fail "no user could be made"; }
  as_other=(setpriv --reuid="$(id -u "$other_user")" --regid="$(id -g "$other_user")" --clear-groups --)
fi

# make_checkout DIR BUILD: a checkout with run.sh and the stand-ins; BUILD is "none" (no build
# folder), "empty" (a configured build folder without a program) or "built".
make_checkout() {
  local dir=$1 build=$2
  mkdir -p "$dir/scripts"
  cp "$run_sh" "$dir/run.sh"
  printf '#!/bin/sh\necho setup\n' >"$dir/scripts/setup.sh"
  printf '#!/bin/sh\necho "program $*"\n' >"$dir/program"
  # The build stand-in "builds" the program into the folder it is given.
  cat >"$dir/scripts/build.sh" <<'EOS'
#!/bin/sh
echo "build $(basename "$1")"
mkdir -p "$1/bin" && cp "$(dirname "$0")/../program" "$1/bin/kestrel"
EOS
  if [[ $build != none ]]; then
    mkdir -p "$dir/build/bin"
    echo "CMAKE_PROJECT_NAME:STATIC=Kestrel" >"$dir/build/CMakeCache.txt"
  fi
  [[ $build == built ]] && cp "$dir/program" "$dir/build/bin/kestrel"
  chmod -R a+rX "$dir"
  chmod a+x "$dir/run.sh" "$dir/scripts/"*.sh "$dir/program"
  [[ $build == built ]] && chmod a+x "$dir/build/bin/kestrel"
  return 0
}

# run_as WHO DIR: runs the checkout's run.sh with two arguments, as its owner or as the other
# user; its status, stdout and stderr go to DIR.status, DIR.out and DIR.err.
run_as() {
  local who=$1 dir=$2
  local -a prefix=()
  if [[ $who == other ]]; then
    if ((EUID == 0)); then
      prefix=("${as_other[@]}")
    else
      # Not the owner: the build folder (or, without one, the checkout) is not theirs to write.
      if [[ -d $dir/build ]]; then chmod -R a-w "$dir/build"; else chmod a-w "$dir"; fi
    fi
  fi
  (cd / && "${prefix[@]}" env HOME="$work" "$dir/run.sh" --first "two words") >"$dir.out" 2>"$dir.err"
  echo $? >"$dir.status"
}

# name | who | build folder | status | stdout | stderr (an extended regular expression the whole
# of stderr must match: one line, or nothing)
cases=(
  "owner builds|owner|built|0|setup;build build;program --first two words|"
  "owner makes the build folder|owner|none|0|setup;build build;program --first two words|"
  "other user starts the built program|other|built|0|program --first two words|^Kestrel was not rebuilt: .*/build is not writable by [^ ]+; starting the program built there\.$"
  "other user without a program|other|empty|1||^Kestrel cannot be built because [^ ]+ may not write into .*/build: build it once as the owner of the checkout \(sudo \./run\.sh\), or clone Kestrel into a folder of your own\.$"
  "other user without a build folder|other|none|1||^Kestrel cannot be built because [^ ]+ may not write into .*/case[0-9]+: build it once as the owner of the checkout \(sudo \./run\.sh\), or clone Kestrel into a folder of your own\.$"
)
failures=0
n=0
for c in "${cases[@]}"; do
  IFS='|' read -r name who build want_status want_out want_err <<<"$c"
  n=$((n + 1))
  dir=$work/case$n
  make_checkout "$dir" "$build" || fail "$name: no checkout"
  run_as "$who" "$dir"
  got_status=$(cat "$dir.status")
  got_out=$(paste -sd';' "$dir.out")
  got_err=$(cat "$dir.err")
  problems=()
  [[ $got_status == "$want_status" ]] || problems+=("status $got_status, wanted $want_status")
  [[ $got_out == "$want_out" ]] || problems+=("stdout '$got_out', wanted '$want_out'")
  if [[ -z $want_err ]]; then
    [[ -z $got_err ]] || problems+=("stderr '$got_err', wanted nothing")
  else
    (($(wc -l <"$dir.err") == 1)) && [[ $got_err =~ $want_err ]] ||
      problems+=("stderr '$got_err', wanted one line matching '$want_err'")
  fi
  if ((${#problems[@]})); then
    failures=$((failures + 1))
    printf 'FAIL %s: %s\n' "$name" "${problems[*]}"
  else
    echo "ok   $name"
  fi
done
((failures == 0)) || fail "$failures of the cases failed"
