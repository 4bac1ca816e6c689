// Whether a program's standard error holds a sanitizer report.
//
// In the sanitizer build (scripts/test-sanitize.sh) the first report ends the
// process with status 86, which no test expects. The helpers that run
// programs also fail the test on the report itself, so that a test which
// expects some failure status cannot pass over one.
#pragma once

#include <string>

namespace testsupport {

inline bool HoldsSanitizerReport(const std::string& sErr) {
  for (const char* pMark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "SUMMARY: UndefinedBehaviorSanitizer"}) {
    if (sErr.find(pMark) != std::string::npos) return true;
  }
  return false;
}

}  // namespace testsupport
