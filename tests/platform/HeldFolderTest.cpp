/*
 * Exercises a HeldFolder walk. The cursor is started, entered one path component at a time down to
 * a fresh temporary folder, and a child checked as a real folder is then swapped for a directory
 * symlink. The step into it must fail with the can't-resolve error, report the link's reparse tag,
 * and leave the link's target empty.
 */
#include "platform/system/HeldFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/errors/ErrorCodes.h"
#include "platform/system/FileSystem.h"
#include "platform/errors/LastError.h"

namespace fs = std::filesystem;

namespace {

// Widens each byte to one wide character, with no decoding of multi-byte text.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// A folder checked as real and then swapped for a link before the walk steps
// into it: the step is refused, and nothing is created through the link.
TEST(HeldFolder, ALinkPlantedAfterTheCheckIsNotEntered) {
  std::string sTemplate = (fs::temp_directory_path() / "updpkg-cursor-XXXXXX").string();
  ASSERT_NE(mkdtemp(&sTemplate[0]), nullptr);
  std::string sRoot = sTemplate;
  fs::create_directories(sRoot + "/a/real");
  fs::create_directories(sRoot + "/outside");

  platform::HeldFolder cursor;
  ASSERT_TRUE(cursor.Start(true));
  // The leading slash is dropped so the loop can split the absolute path into components. For
  // /tmp/updpkg-cursor-Ab12Cd it enters tmp, then updpkg-cursor-Ab12Cd.
  std::string sRelative = sRoot.substr(1);
  for (std::size_t nPos = 0, nEnd; nPos < sRelative.size(); nPos = nEnd + 1) {
    nEnd = sRelative.find('/', nPos);
    if (nEnd == std::string::npos) nEnd = sRelative.size();
    ASSERT_TRUE(cursor.Enter(Wide(sRelative.substr(nPos, nEnd - nPos))));
  }
  std::uint32_t dwTag = 0;
  // Before the swap, a is a plain folder, so the reparse-point bit is clear.
  EXPECT_EQ(cursor.ChildAttributes(L"a", &dwTag) & platform::kFileAttributeReparsePoint, 0u);
  fs::rename(sRoot + "/a", sRoot + "/moved");
  fs::create_directory_symlink(sRoot + "/outside", sRoot + "/a");
  EXPECT_FALSE(cursor.Enter(L"a"));
  // The refusal sets the last error rather than following the link into outside.
  EXPECT_EQ(platform::GetLastError(), platform::kErrorCantResolveFilename);
  EXPECT_EQ(cursor.ChildAttributes(L"a", &dwTag) & platform::kFileAttributeReparsePoint,
            platform::kFileAttributeReparsePoint);
  // After the swap the same query sees the link and tags it as a symlink.
  EXPECT_EQ(dwTag, platform::kReparseTagSymlink);
  EXPECT_TRUE(fs::is_empty(sRoot + "/outside"));
  fs::remove_all(sRoot);
}

}  // namespace
