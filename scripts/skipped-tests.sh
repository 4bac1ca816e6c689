#!/usr/bin/env bash
# Names the tests a ctest run skipped, each with the reason the test gave,
# from the run's full log (BUILD/Testing/Temporary/LastTest.log): a count
# line, then one line a test. Prints nothing when no test was skipped.
#
#   skipped-tests.sh LAST_TEST_LOG
set -euo pipefail
awk '
  # A test'"'"'s block opens with "N/M Testing: NAME".
  /^[0-9]+\/[0-9]+ Testing: / { name = $3; reason = ""; inReason = 0; next }
  # GoogleTest writes "FILE:LINE: Skipped", then the reason, then the
  # "[  SKIPPED ] NAME (N ms)" line.
  /: Skipped$/ { inReason = 1; next }
  /^\[  SKIPPED \] .* \([0-9]+ ms\)$/ {
    if (inReason) {
      if (reason == "") reason = "(no reason given)"
      names[++count] = name; reasons[count] = reason
    }
    inReason = 0; next
  }
  inReason && NF { reason = reason (reason == "" ? "" : "; ") $0 }
  END {
    if (count == 0) exit
    printf "%d test%s skipped:\n", count, count == 1 ? "" : "s"
    for (i = 1; i <= count; i++) printf "  %s: %s\n", names[i], reasons[i]
  }
' "$1"
