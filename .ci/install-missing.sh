#!/usr/bin/env bash
# install-missing.sh PACKAGE...: installs, with apt-get, those of the Debian
# packages named that are not installed yet.
set -euo pipefail
missing=()
for need in "$@"; do
  if ! dpkg-query -W -f='${Status}\n' "$need" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$need")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "== Installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # Another installer may hold the package lock for a while: wait for it.
  apt-get -o DPkg::Lock::Timeout=600 update -qq
  apt-get -o DPkg::Lock::Timeout=600 install -y -qq "${missing[@]}" >/dev/null
fi
