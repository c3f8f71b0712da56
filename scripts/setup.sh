#!/usr/bin/env bash
# Installs the Debian packages that are not installed yet: those the program needs to build and
# run (scripts/packages/*.txt), and with --test also the test, fuzz and benchmark tools
# (scripts/packages/test/*.txt). apt's own output goes to a log that is shown only on failure.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
lists=("$here"/packages/*.txt)
[[ ${1:-} == --test ]] && lists+=("$here"/packages/test/*.txt)
mapfile -t wanted < <(cat "${lists[@]}" | sed 's/#.*//' | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)
# One query for every package: a second run with everything installed takes a moment only.
mapfile -t installed < <(dpkg-query -W -f='${Package} ${Status}\n' "${wanted[@]}" 2>/dev/null |
                         awk '$NF == "installed" && $(NF-1) == "ok" { print $1 }')
declare -A have=()
for p in "${installed[@]}"; do have[$p]=1; done
missing=()
for p in "${wanted[@]}"; do
  [[ -n ${have[$p]:-} ]] || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing ${#missing[@]} packages: ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  log=$(mktemp "${TMPDIR:-/tmp}/kestrel-apt.XXXXXX")
  if ! { "${sudo_cmd[@]}" apt-get update -qq &&
         "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
    cat "$log" >&2
    echo "Installing the packages failed (log: $log)" >&2
    exit 1
  fi
  rm -f "$log"
fi
