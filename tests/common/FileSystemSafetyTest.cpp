/*
 * Checks the link-aware file-system helpers against a real temporary tree. It covers folder
 * creation that refuses or replaces symbolic links, owner-only folder creation, classification of
 * links and mount points, checked file creation, and signature lookup from a profile file. The
 * helpers return kFs codes, and a boolean argument decides whether a link on the path is refused
 * with kFsLinkNotAllowed or replaced by a real entry. A recurring check is that nothing ever
 * appears inside a link's target folder. Mount-point cases use /proc and run only where /proc/self
 * exists.
 */
#include "common/FileSystemSafety.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>

#include "TempFolder.h"
#include "common/FileSystemSafetyCodes.h"

namespace fs = std::filesystem;

namespace {

// Returns the permission bits with setuid, setgid and sticky kept, so a folder made 0700 gives
// 0700, or 0xFFFF when stat fails, a value no expected mode equals.
unsigned ModeOf(const std::string& sPath) {
  struct stat st;
  return stat(sPath.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFF;
}

CString C(const std::string& s) { return CString(Wide(s)); }

TEST(EnsureDirectoryNoLinks, CreatesMissingFoldersAndAcceptsExistingOnes) {
  TempFolder temp;
  // An empty path succeeds with nothing to create.
  EXPECT_EQ(EnsureDirectoryNoLinks(CString(), nullptr, true), kFsSuccess);
  // Repeated and trailing separators are tolerated, and every missing level down to c is made.
  EXPECT_EQ(EnsureDirectoryNoLinks(C(temp.Sub("a/b//c///")), nullptr, true), kFsSuccess);
  EXPECT_TRUE(fs::is_directory(temp.Sub("a/b/c")));
  EXPECT_EQ(EnsureDirectoryNoLinks(C(temp.Sub("a/b/c")), nullptr, false), kFsSuccess);
}

TEST(EnsureDirectoryNoLinks, ALinkInTheMiddleOrAtTheEndIsRefusedOrReplaced) {
  // Each position gets a fresh TempFolder, so the 'end' case never sees the folder the 'mid' case
  // made.
  for (const char* pLinkAt : {"mid", "end"}) {
    TempFolder temp;
    fs::create_directories(temp.Sub("outside"));
    fs::create_directories(temp.Sub("base"));
    fs::create_directory_symlink(temp.Sub("outside"), temp.Sub("base/link"));
    std::string sPath = temp.Sub(std::string("base/link") + (pLinkAt == std::string("mid") ? "/inner" : ""));
    EXPECT_EQ(EnsureDirectoryNoLinks(C(sPath), nullptr, false), kFsLinkNotAllowed) << pLinkAt;
    EXPECT_TRUE(fs::is_symlink(temp.Sub("base/link")));
    // With replacement allowed, the link itself is removed and real folders are made in its place.
    EXPECT_EQ(EnsureDirectoryNoLinks(C(sPath), nullptr, true), kFsSuccess) << pLinkAt;
    EXPECT_FALSE(fs::is_symlink(temp.Sub("base/link")));
    EXPECT_TRUE(fs::is_directory(sPath));
    EXPECT_TRUE(fs::is_empty(temp.Sub("outside"))) << "nothing was created through the link";
  }
}

TEST(EnsureDirectoryNoLinks, AFailedCreationRollsBackWhatTheCallCreated) {
  TempFolder temp;
  // The 300-character last component is longer than a name may be, so creation fails, and the new1
  // and new2 folders made on the way must be gone again.
  std::string sPath = temp.Sub("new1/new2/" + std::string(300, 'n'));  // too long a name
  EXPECT_EQ(EnsureDirectoryNoLinks(C(sPath), nullptr, true), kFsCannotCreateFolder);
  EXPECT_FALSE(fs::exists(temp.Sub("new1")));
  WriteFileBytes(temp.Sub("file"), "x");
  EXPECT_EQ(EnsureDirectoryNoLinks(C(temp.Sub("file/sub")), nullptr, true), kFsCannotCreateFolder);
  EXPECT_EQ(EnsureDirectoryNoLinks(C(temp.Sub("file")), nullptr, true), kFsSuccess);  // accepted as it is
}

TEST(CreateProtectedDirectory, CreatesAnOwnerOnlyFolderWhateverTheUmask) {
  TempFolder temp;
  // With umask 0, a mode taken from the process default would come out wider, so 0700 shows the
  // mode is set explicitly. The old mask is restored at once.
  mode_t nOld = umask(0);
  EXPECT_EQ(CreateProtectedDirectory(C(temp.Sub("parent/deep")), L"work", true), kFsSuccess);
  umask(nOld);
  EXPECT_EQ(ModeOf(temp.Sub("parent/deep/work")), 0700u);
}

TEST(CreateProtectedDirectory, ReplacesAnEmptyFolderWithWrongPermissionsAndRefusesAFullOne) {
  TempFolder temp;
  fs::create_directories(temp.Sub("p/work"));
  chmod(temp.Sub("p/work").c_str(), 0777);
  // An empty work folder with mode 0777 is replaced and comes back 0700. Once it holds a file it
  // is refused with kFsCannotRemoveEntry, and the file stays.
  EXPECT_EQ(CreateProtectedDirectory(C(temp.Sub("p")), L"work", true), kFsSuccess);
  EXPECT_EQ(ModeOf(temp.Sub("p/work")), 0700u);
  WriteFileBytes(temp.Sub("p/work/f"), "x");
  EXPECT_EQ(CreateProtectedDirectory(C(temp.Sub("p")), L"work", true), kFsCannotRemoveEntry);
  EXPECT_TRUE(fs::exists(temp.Sub("p/work/f")));
}

TEST(CreateProtectedDirectory, BadArgumentsAndLinksOnTheWay) {
  TempFolder temp;
  // An empty name, an empty parent, '..' and a name with a separator are each refused as
  // kFsBadArgument.
  EXPECT_EQ(CreateProtectedDirectory(C(temp.Path()), L"", true), kFsBadArgument);
  EXPECT_EQ(CreateProtectedDirectory(CString(), L"x", true), kFsBadArgument);
  EXPECT_EQ(CreateProtectedDirectory(C(temp.Path()), L"..", true), kFsBadArgument);
  EXPECT_EQ(CreateProtectedDirectory(C(temp.Path()), L"a/b", true), kFsBadArgument);
  fs::create_directories(temp.Sub("outside"));
  fs::create_directory_symlink(temp.Sub("outside"), temp.Sub("parent"));
  // The parent is itself a link: it is refused when replacing is off and replaced by a real folder
  // when on, with outside untouched both times.
  EXPECT_EQ(CreateProtectedDirectory(C(temp.Sub("parent")), L"w", false), kFsLinkNotAllowed);
  EXPECT_TRUE(fs::is_empty(temp.Sub("outside")));
  EXPECT_EQ(CreateProtectedDirectory(C(temp.Sub("parent")), L"w", true), kFsSuccess);
  EXPECT_TRUE(fs::is_empty(temp.Sub("outside")));
  EXPECT_EQ(ModeOf(temp.Sub("parent/w")), 0700u);
  // A link of the new folder's name is removed, not followed.
  fs::create_directory_symlink(temp.Sub("outside"), temp.Sub("parent/x"));
  EXPECT_EQ(CreateProtectedDirectory(C(temp.Sub("parent")), L"x", true), kFsSuccess);
  EXPECT_FALSE(fs::is_symlink(temp.Sub("parent/x")));
}

TEST(ClassifyReparsePoint, TellsLinksMountPointsPlainEntriesAndMissingOnes) {
  TempFolder temp;
  WriteFileBytes(temp.Sub("file"), "x");
  fs::create_directory_symlink(temp.Path(), temp.Sub("dirlink"));
  fs::create_symlink(temp.Sub("gone"), temp.Sub("dangling"));
  // Entries are classified without following links, so a dangling link is still kFsSymbolicLink
  // and only the truly missing path gives kFsNotFound.
  EXPECT_EQ(ClassifyReparsePoint(C(temp.Sub("missing"))), kFsNotFound);
  EXPECT_EQ(ClassifyReparsePoint(C(temp.Sub("file"))), kFsPlainEntry);
  EXPECT_EQ(ClassifyReparsePoint(C(temp.Path())), kFsPlainEntry);
  EXPECT_EQ(ClassifyReparsePoint(C(temp.Sub("dirlink"))), kFsSymbolicLink);
  EXPECT_EQ(ClassifyReparsePoint(C(temp.Sub("dangling"))), kFsSymbolicLink);
  if (fs::exists("/proc/self")) {
    EXPECT_EQ(ClassifyReparsePoint(L"/proc"), kFsMountPoint);
  }
}

TEST(CreateFileChecked, CreatesKeepsOrReplacesAsAsked) {
  TempFolder temp;
  EXPECT_EQ(CreateFileChecked(C(temp.Sub("new.txt")), false), kFsSuccess);
  EXPECT_TRUE(fs::is_regular_file(temp.Sub("new.txt")));
  WriteFileBytes(temp.Sub("new.txt"), "content");
  // An existing file is kept, not truncated, so its content survives the second call.
  EXPECT_EQ(CreateFileChecked(C(temp.Sub("new.txt")), false), kFsSuccess);
  EXPECT_EQ(ReadFileBytes(temp.Sub("new.txt")), "content");
  WriteFileBytes(temp.Sub("target"), "target");
  fs::create_symlink(temp.Sub("target"), temp.Sub("link"));
  EXPECT_EQ(CreateFileChecked(C(temp.Sub("link")), false), kFsLinkNotAllowed);
  // With replacement on, the link becomes a regular file and its target keeps its content.
  EXPECT_EQ(CreateFileChecked(C(temp.Sub("link")), true), kFsSuccess);
  EXPECT_FALSE(fs::is_symlink(temp.Sub("link")));
  EXPECT_EQ(ReadFileBytes(temp.Sub("target")), "target");
  // An empty path, an existing folder, a path with no separator and a file whose folder does not
  // exist are all kFsBadArgument.
  EXPECT_EQ(CreateFileChecked(CString(), true), kFsBadArgument);
  EXPECT_EQ(CreateFileChecked(C(temp.Path()), true), kFsBadArgument);
  EXPECT_EQ(CreateFileChecked(L"noseparator", true), kFsBadArgument);
  EXPECT_EQ(CreateFileChecked(C(temp.Sub("missing/f")), true), kFsBadArgument);
}

TEST(CreateFileChecked, RefusesAFolderThatIsAMountPointAndAcceptsALinkedFolder) {
  if (fs::exists("/proc/self")) {
    // A file directly under /proc is refused because its folder is a mount point.
    EXPECT_EQ(CreateFileChecked(L"/proc/updpkg-no-such-file", true), kFsFolderIsMountPoint);
  }
  TempFolder temp;
  fs::create_directories(temp.Sub("real"));
  fs::create_directory_symlink(temp.Sub("real"), temp.Sub("linked"));
  // A link in the folder part of the path is followed, so the file lands in real.
  EXPECT_EQ(CreateFileChecked(C(temp.Sub("linked/f")), false), kFsSuccess);
  EXPECT_TRUE(fs::is_regular_file(temp.Sub("real/f")));
}

TEST(VerifyFileSignature, AnswersFromTheProfileAndFailsWithoutOne) {
  TempFolder temp;
  // Without UPDPKG_MACHINE there is no profile and every check fails.
  unsetenv("UPDPKG_MACHINE");
  EXPECT_FALSE(VerifyFileSignature(L"/bin/sh"));
  setenv("UPDPKG_MACHINE", temp.Path().c_str(), 1);
  EXPECT_FALSE(VerifyFileSignature(L"/bin/sh"));  // a profile without the file: no provider
  // Each line maps a path to trusted, untrusted or a numeric code. Only trusted passes, and a path
  // not listed fails.
  WriteFileBytes(temp.Sub("signatures.txt"), "/opt/good = trusted\n/opt/bad = untrusted\n/opt/err = 0x800B010A\n");
  EXPECT_TRUE(VerifyFileSignature(L"/opt/good"));
  EXPECT_FALSE(VerifyFileSignature(L"/opt/bad"));
  EXPECT_FALSE(VerifyFileSignature(L"/opt/err"));
  EXPECT_FALSE(VerifyFileSignature(L"/opt/unlisted"));
  // Unsetting the variable keeps this profile from reaching later tests in the same process.
  unsetenv("UPDPKG_MACHINE");
}

}  // namespace
