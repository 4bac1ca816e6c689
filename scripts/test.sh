#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test. Each step
# prints one line; the package manager's, the build's and the tests' output
# go to a log file in the build folder, shown when a step fails.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/steps.sh
build_dir=${BUILD_DIR:-build}
steps_begin "$build_dir/test.log"
step "installing the Debian packages needed (first time: minutes)" bash scripts/deps.sh
step "configuring; the first time builds libxml2 (a minute)" \
  cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}"
step "building the programs and the tests" cmake --build "$build_dir" -j"$(nproc)"
step "running the tests" ctest --test-dir "$build_dir" --output-on-failure -j"$(nproc)"
grep -E '^[0-9]+% tests passed|^Total Test time' "$steps_log" || true
steps_end
