#!/usr/bin/env bash
# Installs the Debian packages the project builds, tests and runs with
# (dpkg-dev unpacks the source packages scripts/runtime-deps.sh builds).
set -euo pipefail
packages=(g++ cmake make pkg-config libxml2-dev libgtest-dev libgmock-dev
          libzip-dev zlib1g-dev uuid-dev zip unzip dpkg-dev binutils
          debian-archive-keyring)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
