#!/usr/bin/env bash
# The thread-sanitizer run: builds the runner, the builder, the unzip tool
# and the lifecycle tests with ThreadSanitizer (clang) into build-tsan/
# (TSAN_BUILD_DIR overrides), then runs the lifecycle tests there, the
# interrupt and full-log cases included: the signal watcher's thread works
# beside the main thread only in these runs. Each step prints one line; the
# build's and the tests' output go to a log in that folder, shown when a step
# fails. A warning fails the build. The build and the tests run JOBS jobs at
# once (by default one a core).
#
# The static libxml2 comes from the release build's cache
# (UPDPKG_DEPS_DIR overrides; built there when missing). A race report ends
# the process that made it with status 86, which no test expects, and the
# tests' helpers also fail a test whose child wrote a report.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/steps.sh
build_dir=${TSAN_BUILD_DIR:-build-tsan}
release_dir=${BUILD_DIR:-build}
case $release_dir in /*) ;; *) release_dir=$PWD/$release_dir ;; esac
deps_dir=${UPDPKG_DEPS_DIR:-$release_dir/deps}
flags="-O1 -gline-tables-only"
jobs=${JOBS:-$(nproc)}

steps_begin "$build_dir/tsan.log"
step "installing clang and its sanitizer runtimes" bash scripts/deps-sanitize.sh
step "configuring the thread-sanitizer build" env CC="${SANITIZE_CC:-clang}" CXX="${SANITIZE_CXX:-clang++}" \
  cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS_RELWITHDEBINFO="$flags" \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags" -DUPDPKG_SANITIZE_THREAD=ON -DUPDPKG_DEPS_DIR="$deps_dir" \
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
step "building the lifecycle tests" cmake --build "$build_dir" -j"$jobs" --target lifecycle_tests

export TSAN_OPTIONS="halt_on_error=1:exitcode=86:second_deadlock_stack=1"
if [ -x /usr/lib/llvm-14/bin/llvm-symbolizer ]; then
  export TSAN_OPTIONS="$TSAN_OPTIONS:external_symbolizer_path=/usr/lib/llvm-14/bin/llvm-symbolizer"
fi
step "running the lifecycle, interrupt and full-log tests" \
  ctest --test-dir "$build_dir" --output-on-failure -j"$jobs" -R '^(RunLifecycle|Signals/|ExtractionEnds|E2e/FullLog\.)'
grep -E '^[0-9]+% tests passed|^Total Test time' "$steps_log" || true
steps_end
