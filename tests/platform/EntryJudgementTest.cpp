/*
 * Checks platform::JudgeEntry against a table of made-up stat records. Each row gives an owner, a
 * mode and a flag asking that the entry be ours, and is compared with the FolderTrust verdict
 * expected for it. Rows that depend on whether the suite runs as root pick their expectation from
 * bRoot.
 */
#include "platform/system/FolderTrust.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using platform::FolderTrust;

// The rule judged on made-up entries, so that every owner (root, this
// user, another) is seen whatever user the suite runs as.
TEST(EntryJudgement, OwnerModeAndStickyBitDecide) {
  const uid_t nUs = geteuid();
  const bool bRoot = nUs == 0;
  // Another user's uid must differ from ours and from root's. As root, 65534 is used; otherwise
  // the uid after ours, which is at least 2 and so never 0.
  const uid_t nOther = bRoot ? 65534 : nUs + 1;
  struct Case {
    const char* pWhat;
    uid_t nOwner;
    mode_t nMode;
    bool bOwnedByUs;
    // Some expectations hinge on bRoot. For example, root's folder asked to be ours is Trusted
    // only when we are uid 0, and a root sticky folder asked to be ours becomes OthersCanWrite
    // rather than ForeignOwner.
    FolderTrust nExpected;
  } const cases[] = {
      {"our folder", nUs, S_IFDIR | 0755, false, FolderTrust::Trusted},
      {"our folder, ours asked", nUs, S_IFDIR | 0700, true, FolderTrust::Trusted},
      {"root's folder", 0, S_IFDIR | 0755, false, FolderTrust::Trusted},
      {"root's folder, ours asked", 0, S_IFDIR | 0755, true, bRoot ? FolderTrust::Trusted : FolderTrust::ForeignOwner},
      {"another's folder", nOther, S_IFDIR | 0755, false, FolderTrust::ForeignOwner},
      {"another's file", nOther, S_IFREG | 0644, false, FolderTrust::ForeignOwner},
      {"group may write", nUs, S_IFDIR | 0775, false, FolderTrust::OthersCanWrite},
      {"others may write a file", nUs, S_IFREG | 0646, false, FolderTrust::OthersCanWrite},
      {"root's sticky folder", 0, S_IFDIR | 01777, false, FolderTrust::PassThrough},
      {"root's sticky folder, ours asked", 0, S_IFDIR | 01777, true,
       bRoot ? FolderTrust::OthersCanWrite : FolderTrust::ForeignOwner},
      {"our sticky folder", nUs, S_IFDIR | 01777, false,
       bRoot ? FolderTrust::PassThrough : FolderTrust::OthersCanWrite},
      {"root's sticky file", 0, S_IFREG | 01666, false, FolderTrust::OthersCanWrite},
  };
  for (const Case& c : cases) {
    // Zero-initialised, so only the owner and mode differ between rows and every other field
    // JudgeEntry might read is zero.
    struct stat st {};
    st.st_uid = c.nOwner;
    st.st_mode = c.nMode;
    EXPECT_EQ(platform::JudgeEntry(st, c.bOwnedByUs), c.nExpected) << c.pWhat;
  }
}

}  // namespace
