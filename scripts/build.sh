#!/usr/bin/env bash
# Configures and builds the project into build/ (BUILD_DIR overrides) with
# release flags (BUILD_TYPE overrides); the first run also builds the static
# runtime libraries into build/deps (see docs/design.md).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" >/dev/null
cmake --build "$build_dir" -j"$(nproc)"
