#!/usr/bin/env bash
# Configures and builds the project into build/ (BUILD_DIR overrides) with
# release flags (BUILD_TYPE overrides) on JOBS jobs (by default one a core);
# the first run also builds the static runtime libraries into build/deps
# (see docs/design.md). It asks for no -Werror, as the CI scripts do; a
# build folder one of them configured keeps theirs.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
jobs=${JOBS:-$(nproc)}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" >/dev/null
cmake --build "$build_dir" -j"$jobs"
