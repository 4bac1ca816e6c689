// What the tests need to know about the sanitizer build.
//
// In the sanitizer build (scripts/test-sanitize.sh) the first report ends the
// process with status 86, which no test expects. The helpers that run
// programs also fail the test on the report itself, so that a test which
// expects some failure status cannot pass over one.
//
// The checked programs run a few times slower, and their memory use says
// nothing about the program's own: the allocator keeps freed blocks in
// quarantine and maps shadow memory. Time limits scale; memory limits do not
// apply there.
#pragma once

#include <string>

namespace testsupport {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif

// The factor by which a test's time limit grows in the sanitizer builds.
constexpr int kTimeScale = kAddressSanitizer || kThreadSanitizer ? 4 : 1;

inline bool HoldsSanitizerReport(const std::string& sErr) {
  for (const char* pMark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "SUMMARY: UndefinedBehaviorSanitizer",
                            "WARNING: ThreadSanitizer", "ERROR: ThreadSanitizer"}) {
    if (sErr.find(pMark) != std::string::npos) return true;
  }
  return false;
}

}  // namespace testsupport
