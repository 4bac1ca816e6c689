#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test. Each step
# prints one line; the package manager's, the build's and the tests' output
# go to a log file in the build folder, shown when a step fails. A warning
# fails the build. The build and the tests run JOBS jobs at once (by default
# one a core).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/steps.sh
build_dir=${BUILD_DIR:-build}
jobs=${JOBS:-$(nproc)}
steps_begin "$build_dir/test.log"
step "installing the Debian packages needed (first time: minutes)" bash scripts/deps.sh
configure_build "$build_dir"
step "checking the code's format (.clang-format)" bash scripts/check-format.sh
step "building the programs and the tests" cmake --build "$build_dir" -j"$jobs"
step "running the tests" ctest --test-dir "$build_dir" --output-on-failure -j"$jobs"
grep -E '^[0-9]+% tests passed|^Total Test time' "$steps_log" || true
# A skipped test passes in ctest's count; name each with its reason.
bash scripts/skipped-tests.sh "$build_dir/Testing/Temporary/LastTest.log"
steps_end
