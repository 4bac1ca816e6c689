/*
 * Table-driven checks of the wide-string path helpers, the environment-driven lookups for the
 * module path, common data folder and locale, and the error text functions. Each path row gives an
 * input, the expected return value and the expected path afterwards. Tests that set UPDPKG_DATA or
 * LC_ALL unset them at the end so later tests in the process see the default.
 */
#include "common/PathHelpers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <set>
#include <unistd.h>

#include "TempFolder.h"
#include "common/DataFolders.h"
#include "common/ErrorText.h"
#include "common/FileWrappers.h"
#include "platform/errors/ErrorCodes.h"
#include "platform/errors/LastError.h"
#include "platform/windows/Locale.h"

namespace {

struct PathCase {
  const wchar_t* pIn;
  const wchar_t* pArg;  // AppendPath only
  bool bResult;
  const wchar_t* pOut;
};

// A leading slash on the argument does not restart at the root, so "/a/b" plus "/c" gives
// "/a/b/c"; ".." is resolved in the text and stops at the root, and a relative start stays
// relative.
TEST(PathHelpers, AppendPathJoinsWithOneSeparatorAndCanonicalizes) {
  const PathCase cases[] = {
      {L"/a/b", L"c.txt", true, L"/a/b/c.txt"}, {L"/a/b/", L"c", true, L"/a/b/c"}, {L"/a/b", L"/c", true, L"/a/b/c"},
      {L"/a/b", L"../c", true, L"/a/c"},        {L"/a/./b", L"", true, L"/a/b"},   {L"/", L"x", true, L"/x"},
      {L"rel", L"x/y", true, L"rel/x/y"},       {L"/a", L"../../..", true, L"/"},
  };
  for (const PathCase& c : cases) {
    std::wstring sPath = c.pIn;
    EXPECT_EQ(AppendPath(sPath, c.pArg), c.bResult) << c.pIn << L" + " << c.pArg;
    EXPECT_EQ(sPath, c.pOut) << c.pIn << L" + " << c.pArg;
  }
}

// The return is true in every row, even when nothing is cut; a dot in a folder name or a leading
// dot does not start an extension.
TEST(PathHelpers, RemoveExtensionCutsOnlyTheLastComponentsExtension) {
  const PathCase cases[] = {
      {L"/a/b/setup.exe", nullptr, true, L"/a/b/setup"},
      {L"/a/b/archive.tar.gz", nullptr, true, L"/a/b/archive.tar"},
      {L"/a.d/b", nullptr, true, L"/a.d/b"},
      {L"/a/.hidden", nullptr, true, L"/a/.hidden"},
      {L"noext", nullptr, true, L"noext"},
      {L"", nullptr, true, L""},
  };
  for (const PathCase& c : cases) {
    std::wstring sPath = c.pIn;
    EXPECT_EQ(RemoveExtension(sPath), c.bResult) << c.pIn;
    EXPECT_EQ(sPath, c.pOut) << c.pIn;
  }
}

// False for "/" and for a bare name, where nothing can be removed; "/a" keeps the root, and
// "/a/b/" loses only its trailing slash.
TEST(PathHelpers, RemoveFileSpecChangesThePathOnlyWhenSomethingIsRemoved) {
  const PathCase cases[] = {
      {L"/a/b/log.txt", nullptr, true, L"/a/b"},
      {L"/a", nullptr, true, L"/"},
      {L"/", nullptr, false, L"/"},
      {L"/a/b/", nullptr, true, L"/a/b"},
      {L"log.txt", nullptr, false, L"log.txt"},
      {L"rel/log.txt", nullptr, true, L"rel"},
  };
  for (const PathCase& c : cases) {
    std::wstring sPath = c.pIn;
    EXPECT_EQ(RemoveFileSpec(sPath), c.bResult) << c.pIn;
    EXPECT_EQ(sPath, c.pOut) << c.pIn;
  }
}

// The full path is normalised but keeps a trailing slash; in these rows the name is written only
// for setup.log, so for noext and a folder path the caller's value stays. An empty input fails,
// and a relative one is resolved against the working directory.
TEST(PathHelpers, FullPathAndFileName) {
  struct {
    const wchar_t* pIn;
    const wchar_t* pFull;
    const wchar_t* pName;  // "keep" when the caller's value stays
  } cases[] = {
      {L"/a/b/../c/setup.log", L"/a/c/setup.log", L"setup.log"},
      {L"/a//b/./noext", L"/a/b/noext", L"keep"},
      {L"/a/b/", L"/a/b/", L"keep"},
  };
  for (const auto& c : cases) {
    std::wstring sFull, sName = L"keep";
    EXPECT_TRUE(GetFullPathAndFileName(c.pIn, sFull, sName)) << c.pIn;
    EXPECT_EQ(sFull, c.pFull);
    EXPECT_EQ(sName, c.pName);
  }
  std::wstring sFull, sName;
  EXPECT_FALSE(GetFullPathAndFileName(L"", sFull, sName));
  char szCwd[4096];
  ASSERT_NE(getcwd(szCwd, sizeof(szCwd)), nullptr);
  ASSERT_TRUE(GetFullPathAndFileName(L"x.txt", sFull, sName));
  EXPECT_EQ(sFull, Wide(std::string(szCwd) + "/x.txt"));
}

// For an existing path the short path is the path itself; for a missing one the call fails and
// sShort is not touched.
TEST(PathHelpers, ShortPathIsThePathItselfForExistingPathsOnly) {
  TempFolder temp;
  std::wstring sShort = L"unchanged";
  EXPECT_TRUE(GetShortPath(Wide(temp.Path()), sShort));
  EXPECT_EQ(sShort, Wide(temp.Path()));
  sShort = L"unchanged";
  EXPECT_FALSE(GetShortPath(temp.WSub("missing"), sShort));
  EXPECT_EQ(sShort, L"unchanged");
}

// A null module stands for the running program; the test binary's name, common_tests, has no
// extension, so both calls give the same name.
TEST(PathHelpers, ModulePathIsTheRunningProgram) {
  std::wstring sPath, sName;
  ASSERT_TRUE(GetModulePath(nullptr, sPath));
  EXPECT_EQ(sPath.substr(sPath.rfind(L'/') + 1), L"common_tests");
  ASSERT_TRUE(GetModuleNameWithoutExtension(nullptr, sName));
  EXPECT_EQ(sName, L"common_tests");
}

TEST(PathHelpers, CommonAppDataFolderComesFromTheEnvironmentAndFailsCleanlyWhenTooLong) {
  TempFolder temp;
  std::string sData = temp.Sub("data/sub");
  setenv("UPDPKG_DATA", sData.c_str(), 1);
  EXPECT_EQ(GetCommonAppDataFolder(), Wide(sData));
  EXPECT_TRUE(FileExists(sData));  // created on request
  // A 301-character path is refused with an empty string rather than a shortened path.
  setenv("UPDPKG_DATA", ("/" + std::string(300, 'x')).c_str(), 1);
  EXPECT_EQ(GetCommonAppDataFolder(), L"");
  unsetenv("UPDPKG_DATA");
}

TEST(PathHelpers, LocaleLanguageFromTheEnvironment) {
  setenv("LC_ALL", "de_AT.UTF-8", 1);
  std::wstring sText;
  EXPECT_TRUE(GetLocaleString(platform::kLocaleUserDefault, platform::kLocaleSIso639LangName, sText));
  EXPECT_EQ(sText, L"de");
  // The C locale maps to English; an item code the function does not know fails and leaves sText
  // as it was.
  setenv("LC_ALL", "C", 1);
  EXPECT_TRUE(GetLocaleString(platform::kLocaleUserDefault, platform::kLocaleSIso639LangName, sText));
  EXPECT_EQ(sText, L"en");
  sText = L"keep";
  EXPECT_FALSE(GetLocaleString(platform::kLocaleUserDefault, 0x9999, sText));
  EXPECT_EQ(sText, L"keep");
  unsetenv("LC_ALL");
}

TEST(ErrorText, SystemTextsAreTrimmedAndUnknownCodesLeaveTheTextAlone) {
  for (std::uint32_t nCode : {platform::kErrorFileNotFound, platform::kErrorAccessDenied, platform::kErrorAlreadyExists,
                              platform::kFacilityWin32Prefix | 5u}) {
    std::wstring sText;
    ASSERT_TRUE(GetSystemErrorText(nCode, sText)) << nCode;
    ASSERT_FALSE(sText.empty());
    // Trailing spaces, tabs and line breaks must already be stripped from the system text.
    EXPECT_TRUE(sText.back() != L' ' && sText.back() != L'\n' && sText.back() != L'\r' && sText.back() != L'\t');
  }
  std::wstring sText = L"keep";
  // An unknown code fails without touching sText.
  EXPECT_FALSE(GetSystemErrorText(0x12345, sText));
  EXPECT_EQ(sText, L"keep");
}

// The reasons a data folder or a caller's limit gives each read as
// themselves, never as a bad parameter or another one's words.
TEST(ErrorText, FullReadOnlyFailingTooLargeAndTooManyEachHaveTheirOwnText) {
  std::set<std::wstring> texts;
  std::wstring sParameter;
  ASSERT_TRUE(GetSystemErrorText(platform::kErrorInvalidParameter, sParameter));
  for (int nErrno : {ENOSPC, EROFS, EIO, EFBIG, EMFILE}) {
    std::wstring sText;
    ASSERT_TRUE(GetSystemErrorText(platform::ErrorFromErrno(nErrno), sText)) << nErrno;
    EXPECT_NE(sText, sParameter) << nErrno;
    // insert returns false for a text already seen, so two errors sharing one text fail here.
    EXPECT_TRUE(texts.insert(sText).second) << nErrno;
  }
}

TEST(ErrorText, WmiMessageCarriesTheHexCodeAndADescriptionOrItsAbsence) {
  std::wstring sKnown = GetWmiErrorMessage(static_cast<std::int32_t>(0x80041002));
  EXPECT_NE(sKnown.find(L"80041002. Description: Object not found."), std::wstring::npos) << sKnown;
  std::wstring sUnknown = GetWmiErrorMessage(static_cast<std::int32_t>(0x80049999));
  EXPECT_NE(sUnknown.find(L"80049999. No description"), std::wstring::npos) << sUnknown;
  // A positive code is also written in hex with a 0x prefix.
  EXPECT_NE(GetWmiErrorMessage(0x1f).find(L"0x1f."), std::wstring::npos);
  std::wstring sText;
  EXPECT_TRUE(GetModuleMessage(static_cast<std::int32_t>(0x80070005), sText));  // the system's table too
  EXPECT_EQ(sText, L"Access is denied.");
}

}  // namespace
