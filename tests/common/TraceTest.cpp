/*
 * Tests TraceScope writing through the global g_traceSinks registry. The fixture sets UTC and a
 * fixed clock at zero, so every line starts with kTime, and it empties the registry before and
 * after each test. A TraceScope takes the registry's sinks when it is built. Each sink's verbose
 * level and label mode then decide which Log lines it writes, and whether "Enter"/"Leave" lines
 * and the "(Scope) " label appear. Log returns false when a line is not taken.
 */
#include "common/Trace.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>

#include "platform/windows/Clock.h"
#include "platform/text/TextCodec.h"

namespace {

// The epoch in ctime's layout, with the trailing blank that separates it from the text.
const std::wstring kTime = L"[Thu Jan  1 00:00:00 1970] ";

class TraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // TZ must be set and reread before any timestamp is formatted, or local time would shift
    // kTime.
    setenv("TZ", "UTC", 1);
    tzset();
    platform::SetFixedClock(0);
    g_traceSinks.clear();
  }
  void TearDown() override {
    g_traceSinks.clear();
    platform::ClearFixedClock();
  }
};

struct LineCase {
  int nVerbose;
  int nLabelMode;
  int nLevel;
  const wchar_t* pExpected;  // what one Log call adds between entry and exit
};

TEST_F(TraceTest, LevelVerboseAndLabelModeDecideWhatIsWritten) {
  const LineCase cases[] = {
      // quiet sinks take levels 3 and 4 only; label only on level 3 in mode 0
      {0, 0, 0, L""},
      {0, 0, 1, L""},
      {0, 0, 2, L""},
      {0, 0, 3, L"(Scope) ERROR: msg\r\n"},
      {0, 0, 4, L"msg\r\n"},
      {0, 0, 7, L""},
      // verbose 1 in mode 0: label on every line
      {1, 0, 0, L"(Scope) msg\r\n"},
      {1, 0, 1, L"(Scope) * msg\r\n"},
      {1, 0, 2, L"(Scope) W: msg\r\n"},
      {1, 0, 3, L"(Scope) ERROR: msg\r\n"},
      {1, 0, 4, L"(Scope) msg\r\n"},
      {1, 0, 7, L"(Scope) msg\r\n"},
      // verbose 2 takes every level but labels only level 3 in mode 0
      {2, 0, 0, L"msg\r\n"},
      {2, 0, 3, L"(Scope) ERROR: msg\r\n"},
      {2, 0, 7, L"msg\r\n"},
      // mode 2 labels everything, other modes nothing
      {0, 2, 4, L"(Scope) msg\r\n"},
      {0, 1, 3, L"ERROR: msg\r\n"},
      {1, 5, 1, L"* msg\r\n"},
  };
  for (const LineCase& c : cases) {
    MemoryTraceStream out;
    g_traceSinks.assign(1, TraceSink(&out, c.nVerbose, c.nLabelMode, false));
    {
      TraceScope trace(L"Scope", GetTraceSinks());
      EXPECT_TRUE(trace.Log(c.nLevel, std::wstring(L"msg")));
    }
    std::wstring sExpected;
    // The label goes on Enter and Leave in mode 2, or in mode 0 with verbose exactly 1. For
    // example, verbose 2 in mode 0 gives unlabelled Enter and Leave lines.
    std::wstring sLabel = (c.nLabelMode == 2 || (c.nLabelMode == 0 && c.nVerbose == 1)) ? L"(Scope) " : L"";
    // Any nonzero verbose adds Enter and Leave lines, ending in "\n" where Log lines end in
    // "\r\n".
    bool bVerbose = c.nVerbose != 0;
    if (bVerbose) sExpected += kTime + sLabel + L"Enter\n";
    if (*c.pExpected) sExpected += kTime + c.pExpected;
    if (bVerbose) sExpected += kTime + sLabel + L"Leave\n";
    EXPECT_EQ(out.Text(), sExpected) << "verbose " << c.nVerbose << " mode " << c.nLabelMode << " level " << c.nLevel;
  }
}

TEST_F(TraceTest, EmptyRegistryWritesNothingAndLogSucceeds) {
  TraceScope trace(L"Scope", GetTraceSinks());
  // With no sinks, nothing can refuse the line, so Log still reports success.
  EXPECT_TRUE(trace.Log(kLevelError, std::wstring(L"lost")));
}

TEST_F(TraceTest, SinkRegisteredAfterScopeOpenedGetsNothingFromIt) {
  MemoryTraceStream early, late;
  g_traceSinks.assign(1, TraceSink(&early, 1, 0, false));
  {
    TraceScope trace(L"Scope", GetTraceSinks());
    // The scope already holds its own list of sinks, so this later sink sees nothing from it; the
    // next scope, built afterwards, includes it.
    g_traceSinks.push_back(TraceSink(&late, 1, 0, false));
    trace.Log(kLevelAlways, std::wstring(L"one"));
  }
  EXPECT_EQ(late.Text(), L"");
  EXPECT_NE(early.Text().find(L"one"), std::wstring::npos);
  {
    TraceScope trace(L"Next", GetTraceSinks());
    trace.Log(kLevelAlways, std::wstring(L"two"));
  }
  EXPECT_NE(late.Text().find(L"two"), std::wstring::npos);
}

TEST_F(TraceTest, MultiLineMessageHasOnePrefix) {
  MemoryTraceStream out;
  g_traceSinks.assign(1, TraceSink(&out, 0, 0, false));
  {
    TraceScope trace(L"Scope", GetTraceSinks());
    // A message with inner line breaks gets one timestamp and one closing "\r\n", not one per
    // line.
    trace.Log(kLevelAlways, CString(L"first\r\nsecond\r\nthird"));
  }
  EXPECT_EQ(out.Text(), kTime + L"first\r\nsecond\r\nthird\r\n");
}

TEST_F(TraceTest, ClosedAndFailedSinksTakeNoMoreLines) {
  std::string sPath = ::testing::TempDir() + "trace_closed_" + std::to_string(getpid()) + ".log";
  auto* pFile =
      new LogFileTraceStream(platform::UniqueFd(open(sPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)));
  MemoryTraceStream other;
  g_traceSinks.assign({TraceSink(pFile, 0, 0, true), TraceSink(&other, 0, 0, false)});
  {
    TraceScope trace(L"Scope", GetTraceSinks());
    EXPECT_TRUE(trace.Log(kLevelAlways, std::wstring(L"before")));
    // Closing through the registry clears that entry's stream pointer, but the scope's copy keeps
    // the old one.
    g_traceSinks[0].Close();
    EXPECT_EQ(g_traceSinks[0].m_pStream, nullptr);
    // The scope's copy still points at the closed stream: the first write
    // fails it, and every later one is refused.
    trace.Log(kLevelAlways, std::wstring(L"after"));
    EXPECT_FALSE(trace.Log(kLevelAlways, std::wstring(L"later")));
  }
  std::ifstream in(sPath, std::ios::binary);
  std::string sBytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::wstring sText = platform::Utf16LeToWide(sBytes.data(), sBytes.size());
  EXPECT_NE(sText.find(L"before"), std::wstring::npos);
  EXPECT_EQ(sText.find(L"after"), std::wstring::npos);
  // The memory sink still took "later", so Log's false result means that one sink refused the
  // line, not that all did.
  EXPECT_NE(other.Text().find(L"later"), std::wstring::npos);
  {
    // A scope opened after the close holds the forgotten stream: it reports
    // the line as not taken.
    TraceScope trace(L"Scope", GetTraceSinks());
    EXPECT_FALSE(trace.Log(kLevelAlways, std::wstring(L"x")));
  }
  std::remove(sPath.c_str());
  // The registry entry was closed and the stream was never adopted, so the test deletes it itself
  // after every scope is gone.
  delete pFile;
}

// A memory stream that reports its own destruction.
class WatchedStream : public MemoryTraceStream {
 public:
  explicit WatchedStream(bool& bDestroyed) : m_bDestroyed(bDestroyed) {}
  // Flags its destruction through the caller's bool, which must outlive this object.
  ~WatchedStream() override { m_bDestroyed = true; }

 private:
  bool& m_bDestroyed;
};

TEST_F(TraceTest, ReleaseDestroysOwnedStreamsOnlyAndEmptiesTheRegistry) {
  bool bDestroyed = false;
  MemoryTraceStream borrowed;
  // AdoptTraceStream takes the unique_ptr and gives back a raw pointer for the sink; the object
  // stays alive until ReleaseTraceSinks.
  TraceStream* pOwned = AdoptTraceStream(std::make_unique<WatchedStream>(bDestroyed));
  g_traceSinks.assign({TraceSink(pOwned, 0, 0, false), TraceSink(&borrowed, 0, 0, false)});
  {
    TraceScope trace(L"Scope", GetTraceSinks());
    trace.Log(kLevelAlways, std::wstring(L"line"));
  }
  EXPECT_FALSE(bDestroyed);
  // Destroys only the adopted stream; the borrowed one on the stack keeps its text.
  ReleaseTraceSinks();
  EXPECT_TRUE(bDestroyed);
  EXPECT_TRUE(g_traceSinks.empty());
  EXPECT_EQ(borrowed.Text(), kTime + L"line\r\n");
}

}  // namespace
