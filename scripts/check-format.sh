#!/usr/bin/env bash
# Checks that every C++ file of the project has the one format .clang-format
# describes; names each file that does not and how to mend it. Debian 12's
# clang-format (14) is the one the format was applied with. Runs JOBS checks
# at once (by default one a core).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
command -v clang-format >/dev/null || { echo "clang-format is not installed (scripts/deps.sh installs it)"; exit 1; }
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  list() { git ls-files -z -co --exclude-standard '*.cpp' '*.h'; }
else
  list() { find . -path './build*' -prune -o \( -name '*.cpp' -o -name '*.h' \) -print0; }
fi
# Each violation is a line "FILE:LINE:COLUMN: error: ..." on standard error.
bad=$(list | xargs -0 -P "$jobs" -n 32 clang-format --dry-run --Werror 2>&1 >/dev/null |
  sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: .*/\1/p' | sort -u || true)
if [ -n "$bad" ]; then
  echo "not in the format of .clang-format (mend with clang-format -i FILE):"
  echo "$bad"
  exit 1
fi
echo "every C++ file is in the format of .clang-format"
