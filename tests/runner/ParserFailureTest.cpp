// An allocation that fails inside parsing must never leave a line reported
// as understood. The global allocator is replaced for this test program so
// that the n-th allocation can be made to fail.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "common/Trace.h"
#include "runner/CommandLineParser.h"

namespace {

long g_nAllocationsUntilFailure = -1;  // -1: never fail
bool g_bFailureInjected = false;

}  // namespace

void* operator new(std::size_t nSize) {
  if (g_nAllocationsUntilFailure == 0) {
    g_nAllocationsUntilFailure = -1;
    g_bFailureInjected = true;
    throw std::bad_alloc();
  }
  if (g_nAllocationsUntilFailure > 0) --g_nAllocationsUntilFailure;
  void* p = std::malloc(nSize ? nSize : 1);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

// The replaced new allocates with malloc, so free is its match; the compiler
// judges the pair by the standard allocator's names and warns otherwise.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

enum class Result { kValid, kInvalid, kThrown };

template <typename TParse>
Result RunWithFailureAt(long nAllocation, TParse parse) {
  g_bFailureInjected = false;
  g_nAllocationsUntilFailure = nAllocation;
  Result result;
  try {
    result = parse() ? Result::kValid : Result::kInvalid;
  } catch (...) {
    result = Result::kThrown;
  }
  g_nAllocationsUntilFailure = -1;
  return result;
}

TEST(ParserFailure, AFailedAllocationNeverYieldsAValidParse) {
  g_traceSinks.clear();
  const std::wstring sLine = L"/opt/pkg/updpkg --chained /s /e=\"my folder\" /l=/tmp/a.log";
  bool bReachedTheEnd = false;
  for (long n = 0; n < 100000 && !bReachedTheEnd; ++n) {
    CommandLineParser parser;
    Result result = RunWithFailureAt(n, [&] { return parser.ParseArguments(sLine); });
    if (!g_bFailureInjected) {
      EXPECT_EQ(result, Result::kValid);
      bReachedTheEnd = true;
    } else {
      EXPECT_NE(result, Result::kValid) << "allocation " << n;
    }
  }
  EXPECT_TRUE(bReachedTheEnd);
}

TEST(ParserFailure, AFailedAllocationNeverYieldsTheMarkerForm) {
  g_traceSinks.clear();
  const std::wstring sLine = L"/opt/pkg/updpkg -- -q";
  bool bReachedTheEnd = false;
  for (long n = 0; n < 100000 && !bReachedTheEnd; ++n) {
    CommandLineParser parser;
    std::wstring sOut;
    Result result = RunWithFailureAt(n, [&] { return parser.ExtractMarkerArguments(sOut, sLine); });
    if (!g_bFailureInjected) {
      EXPECT_EQ(result, Result::kValid);
      bReachedTheEnd = true;
    } else {
      EXPECT_NE(result, Result::kValid) << "allocation " << n;
    }
  }
  EXPECT_TRUE(bReachedTheEnd);
}

}  // namespace
