#!/usr/bin/env bash
# Installs the Debian packages the project builds, tests and runs with, and
# any further ones named as arguments (dpkg-dev unpacks the source package scripts/runtime-deps.sh builds).
# WebKitGTK builds the on-screen dialog module; Xvfb and xauth run its test,
# openbox runs it again under a window manager;
# Mesa's DRI drivers are only recommended by WebKitGTK, yet without them its
# engine cannot start. ISA-L only adds its row to the inflater bench; libzip
# only builds the unzip tool's test archives; clang-format holds the code
# to its one format (scripts/check-format.sh); bsdtar (libarchive-tools) and
# 7-Zip (7zip) are the other readers a payload's large entry is tried with.
set -euo pipefail
packages=(g++ cmake make pkg-config libxml2-dev libgtest-dev libgmock-dev
          clang-format libzip-dev zlib1g-dev libdeflate-dev libisal-dev nettle-dev zip unzip libarchive-tools 7zip dpkg-dev binutils
          debian-archive-keyring e2fsprogs mount
          libwebkit2gtk-4.1-dev xvfb xauth libgl1-mesa-dri openbox "$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
