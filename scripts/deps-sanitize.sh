#!/usr/bin/env bash
# Installs what the sanitizer run needs beyond the project's own packages:
# clang, its sanitizer and libFuzzer runtimes, and llvm-symbolizer for
# readable reports.
set -euo pipefail
exec bash "$(dirname "$0")/deps.sh" clang libclang-rt-14-dev llvm-14
