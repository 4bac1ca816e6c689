#!/usr/bin/env bash
# Installs what the sanitizer run needs beyond scripts/deps.sh: clang, its
# sanitizer and libFuzzer runtimes, and llvm-symbolizer for readable reports.
set -euo pipefail
packages=(clang libclang-rt-14-dev llvm-14)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
