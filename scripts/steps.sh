# Sourced by the set-up scripts: each step prints one line (what, how long)
# and sends its own output (the package manager's, the build's) to one log
# file, whose last lines are shown when a step fails.
#
#   steps_begin LOG_FILE
#   step "what it does" COMMAND [ARG ...]
#   steps_end             (names the log and the total time)
#   configure_build DIR   (the one configuration of the build folder that
#                          the README's two commands share)

steps_begin() {
  steps_log=$1
  mkdir -p "$(dirname "$steps_log")"
  steps_log=$(cd "$(dirname "$steps_log")" && pwd)/$(basename "$steps_log")
  : >"$steps_log"
  steps_started=$SECONDS
  # A first run spends minutes in a step without a word; the log shows it
  # working.
  echo "each step's output goes to $steps_log (tail -f shows it as it comes)"
}

step() {
  local what=$1 started=$SECONDS status=0
  shift
  printf '%-68s ' "$what ..."
  echo "=== $what: $*" >>"$steps_log"
  "$@" >>"$steps_log" 2>&1 </dev/null || status=$?
  if [ "$status" -eq 0 ]; then
    echo "$((SECONDS - started)) s"
    return 0
  fi
  echo "FAILED after $((SECONDS - started)) s (status $status)"
  echo "--- the last 40 lines of $steps_log:"
  tail -n 40 "$steps_log"
  echo "--- the whole output is in $steps_log"
  exit "$status"
}

steps_end() {
  echo "done in $((SECONDS - steps_started)) s; the full output is in $steps_log"
}

# The README's two commands configure their build folder alike (release
# flags unless BUILD_TYPE says otherwise, a warning fails the build), so the
# second builds nothing the first has built.
configure_build() {
  step "configuring; the first time builds libxml2 (a few minutes)" \
    cmake -S . -B "$1" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
}
