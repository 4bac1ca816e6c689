// Message boxes without an on-screen host: the line on standard error and
// in the log, the transcript in the profile, the answer; and the host that
// an unattended run never reaches.
#include "platform/windows/MessageBox.h"

#include <string>

#include "ProfileFolder.h"

namespace {

// Collects every line handed to the logger, each ended by a newline, so a test can search the
// whole log.
std::wstring g_sLogged;
void Logger(const std::wstring& sLine) { g_sLogged += sLine + L"\n"; }
int g_nHostCalls = 0;
// A host that counts its calls and always answers No, so a No result proves the host answered
// rather than the text path.
int Host(platform::WindowHandle, const std::wstring&, const std::wstring&, std::uint32_t) {
  ++g_nHostCalls;
  return platform::kIdNo;
}

std::string ReadAll(const std::string& sPath) {
  std::ifstream in(sPath, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class MessageBoxTest : public ProfileFolderTest {
 protected:
  // The logger, host and unattended flag are module-wide and outlive a test, so each is reset
  // before the profile folder is removed.
  void TearDown() override {
    platform::SetMessageBoxLogger(nullptr);
    platform::SetMessageBoxHost(nullptr);
    platform::SetMessageBoxesUnattended(false);
    ProfileFolderTest::TearDown();
  }
};

TEST_F(MessageBoxTest, WithoutHostTheBoxIsShownAsTextAndAnsweredAtOnce) {
  g_sLogged.clear();
  platform::SetMessageBoxLogger(&Logger);
  // Stderr is captured so each box's text line can be checked; with no host, each box is answered
  // at once with OK or Yes.
  testing::internal::CaptureStderr();
  EXPECT_EQ(platform::MessageBox(nullptr, L"Line one\nline\ttwo \\ end", L"Caption",
                                 platform::kMbOk | platform::kMbIconWarning),
            platform::kIdOk);
  EXPECT_EQ(platform::MessageBox(nullptr, L"Sure?", L"\u00c4sk", platform::kMbYesNo | platform::kMbIconQuestion),
            platform::kIdYes);
  // Null text and caption are accepted and appear as empty strings with the icon kind none.
  EXPECT_EQ(platform::MessageBox(nullptr, nullptr, nullptr, platform::kMbOk), platform::kIdOk);
  std::string sErr = testing::internal::GetCapturedStderr();
  EXPECT_NE(sErr.find("Message box (warning) \"Caption\": Line one\nline\ttwo \\ end [answered OK]\n"),
            std::string::npos)
      << sErr;
  EXPECT_NE(sErr.find("Message box (question) \"\xC3\x84sk\": Sure? [answered Yes]\n"), std::string::npos);
  EXPECT_NE(g_sLogged.find(L"Message box (none) \"\":  [answered OK]"), std::wstring::npos);
  // Inside the transcript, newline, tab and backslash within a field are escaped so that each box
  // stays one tab-separated line. The caption Äsk is written as UTF-8.
  EXPECT_EQ(ReadAll(m_sFolder + "/messageboxes.txt"),
            "warning\tCaption\tLine one\\nline\\ttwo \\\\ end\tOK\n"
            "question\t\xC3\x84sk\tSure?\tYes\n"
            "none\t\t\tOK\n");
}

TEST_F(MessageBoxTest, HostShowsBoxesExceptInAnUnattendedRun) {
  g_nHostCalls = 0;
  platform::SetMessageBoxHost(&Host);
  EXPECT_EQ(platform::MessageBox(nullptr, L"on screen", L"c", platform::kMbYesNo), platform::kIdNo);
  EXPECT_EQ(g_nHostCalls, 1);
  // A box the host answered leaves no transcript file.
  EXPECT_FALSE(std::filesystem::exists(m_sFolder + "/messageboxes.txt"));
  platform::SetMessageBoxesUnattended(true);
  testing::internal::CaptureStderr();
  EXPECT_EQ(platform::MessageBox(nullptr, L"silent", L"c", platform::kMbOk | platform::kMbIconError), platform::kIdOk);
  // Captured only to keep the text line out of the test output.
  testing::internal::GetCapturedStderr();
  // The unattended box never reached the host, yet it was answered OK and transcribed.
  EXPECT_EQ(g_nHostCalls, 1);
  EXPECT_EQ(ReadAll(m_sFolder + "/messageboxes.txt"), "error\tc\tsilent\tOK\n");
}

}  // namespace
