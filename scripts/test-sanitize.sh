#!/usr/bin/env bash
# The sanitizer run: builds every product and test with AddressSanitizer
# (leak checks on) and UndefinedBehaviorSanitizer into build-sanitize/
# (SANITIZE_BUILD_DIR overrides), runs every test there, child processes
# included, then runs each fuzz harness for FUZZ_SECONDS seconds (20 by
# default; 0 skips fuzzing). Each step prints one line; the output of all
# of them is in build-sanitize/test-sanitize.log, whose last lines are shown
# when a step fails. A warning fails the build. The build and the tests run
# JOBS jobs at once (by default one a core).
#
# The static libxml2 comes from the release build's cache
# (UPDPKG_DEPS_DIR overrides; built there when missing): the sanitizers
# instrument our code, not theirs, so one build serves both.
#
# A sanitizer report ends the process that made it with status 86, which no
# test expects; the helpers that run programs also fail a test whose child
# wrote a report. A fuzzer's failing input is kept in
# <build>/fuzz-crashes/<harness>/ and fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/steps.sh
build_dir=${SANITIZE_BUILD_DIR:-build-sanitize}
release_dir=${BUILD_DIR:-build}
case $release_dir in /*) ;; *) release_dir=$PWD/$release_dir ;; esac
deps_dir=${UPDPKG_DEPS_DIR:-$release_dir/deps}
flags="-O1 -gline-tables-only"
jobs=${JOBS:-$(nproc)}
# Like scripts/test.sh, one line per step; the package manager's, the
# compiler's, the tests' and the fuzzers' output go to this log.
steps_begin "$build_dir/test-sanitize.log"
step "installing clang and the sanitizer runtimes" bash scripts/deps-sanitize.sh
configure() {
  CC=${SANITIZE_CC:-clang} CXX=${SANITIZE_CXX:-clang++} cmake -S . -B "$build_dir" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS_RELWITHDEBINFO="$flags" \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags" -DUPDPKG_SANITIZE=ON -DUPDPKG_DEPS_DIR="$deps_dir" \
    -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
}
step "configuring the sanitizer build" configure
step "building everything with the sanitizers" cmake --build "$build_dir" -j"$jobs"

export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:exitcode=86:check_initialization_order=1:strict_init_order=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:exitcode=86
export LSAN_OPTIONS=exitcode=86
if [ -x /usr/lib/llvm-14/bin/llvm-symbolizer ]; then
  export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-14/bin/llvm-symbolizer
fi

step "running the tests under the sanitizers" ctest --test-dir "$build_dir" --output-on-failure -j"$jobs"
grep -E '^[0-9]+% tests passed|^Total Test time' "$steps_log" || true

seconds=${FUZZ_SECONDS:-20}
if [ "$seconds" -le 0 ]; then
  steps_end
  exit 0
fi
# One harness per core at a time: each runs on one core for its seconds, so
# the whole fuzzing phase takes about as long as one harness on a machine
# with as many cores as harnesses.
fuzz_one() {
  local harness=$1 name corpus crashes log
  name=${harness##*/fuzz_}
  corpus="$build_dir/fuzz-corpus/$name"
  crashes="$build_dir/fuzz-crashes/$name"
  log="$build_dir/fuzz-$name.log"
  mkdir -p "$corpus" "$crashes"
  # New inputs go to the build's corpus; the seeds in the tree stay as they are.
  if "$harness" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$crashes/" "$corpus" "tests/fixtures/fuzz/$name" >"$log" 2>&1; then
    echo "fuzz_$name: $(grep -o 'number_of_executed_units: [0-9]*' "$log" | grep -o '[0-9]*$') inputs, no failure"
  else
    { tail -n 60 "$log"; echo "fuzz_$name FAILED; the input is kept in:"; find "$crashes" -type f -print; } \
      >"$log.failed"
    return 1
  fi
}
fuzz_all() {
  local running=0 harness failed status=0
  rm -f "$build_dir"/fuzz-*.log.failed
  for harness in "$build_dir"/fuzz/fuzz_*; do
    if [ "$running" -ge "$(nproc)" ]; then
      wait -n || true
      running=$((running - 1))
    fi
    fuzz_one "$harness" &
    running=$((running + 1))
  done
  wait || true
  for failed in "$build_dir"/fuzz-*.log.failed; do
    [ -f "$failed" ] || continue
    cat "$failed"
    status=1
  done
  return "$status"
}
step "fuzzing each harness for $seconds s" fuzz_all
steps_end
