// What the programs that travel in a package ask of the machine: the
// libraries their ELF headers name (readelf -d), and no debug information
// in the runner that every package carries, nor the C++ library's streams,
// locales or regular expressions, which would add some 600 KB to it.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/SanitizerSupport.h"
#include "tests/e2e/E2eSupport.h"
#include "tests/runtime/RuntimeSupport.h"

namespace {

struct ProgramNeeds {
  const char* szProgram;
  std::set<std::string> allowed;  // NEEDED entries besides glibc's loader
  const char* szRunpath;          // expected RUNPATH; nullptr: none
};

const ProgramNeeds kPrograms[] = {
    {"updpkg", {"libc.so.6", "libm.so.6"}, nullptr},
    // Its zlib is the copy the package writes beside it.
    {"updpkg-unzip", {"libc.so.6", "libm.so.6", "libz.so.1"}, "$ORIGIN"},
};

bool IsLoader(const std::string& sName) { return sName.rfind("ld-linux", 0) == 0; }

std::string Readelf() {
  std::string sPath = runtime::FindProgram("readelf");
  if (sPath.empty()) ADD_FAILURE() << "readelf not found (install binutils)";
  return sPath;
}

TEST(ElfDependencies, ShippedProgramsNeedOnlyGlibcAndTheirOwnZlib) {
#ifndef UPDPKG_STATIC_RUNTIME
  GTEST_SKIP() << "built with UPDPKG_STATIC_RUNTIME=OFF: the programs use Debian's shared libraries";
#endif
  const std::string sReadelf = Readelf();
  for (const ProgramNeeds& program : kPrograms) {
    SCOPED_TRACE(program.szProgram);
    std::string sDynamic = runtime::Output(sReadelf, {"-d", "-W", e2e::BinPath(program.szProgram)});
    std::vector<std::string> vNeeded = runtime::BracketedValues(sDynamic, "(NEEDED)");
    EXPECT_FALSE(vNeeded.empty()) << "not a dynamic program:\n" << sDynamic;
    for (const std::string& sName : vNeeded) {
      EXPECT_TRUE(program.allowed.count(sName) || IsLoader(sName)) << "needs " << sName;
    }
    std::vector<std::string> vRunpath = runtime::BracketedValues(sDynamic, "(RUNPATH)");
    if (program.szRunpath) {
      EXPECT_EQ(vRunpath, std::vector<std::string>{program.szRunpath});
    } else {
      EXPECT_TRUE(vRunpath.empty()) << vRunpath.front();
    }
    EXPECT_TRUE(runtime::BracketedValues(sDynamic, "(RPATH)").empty());
  }
}

TEST(ElfDependencies, PackagedProgramsCarryNoDebugInformationOrSymbols) {
  const std::string sReadelf = Readelf();
  for (const char* szProgram : {"updpkg", "updpkg-unzip"}) {
    SCOPED_TRACE(szProgram);
    std::string sSections = runtime::Output(sReadelf, {"-S", "-W", e2e::BinPath(szProgram)});
    EXPECT_EQ(sSections.find(" .debug_"), std::string::npos) << sSections;
    EXPECT_EQ(sSections.find(" .symtab "), std::string::npos) << sSections;
    // Its debug information is kept beside it, for debuggers.
    EXPECT_NE(sSections.find(" .gnu_debuglink "), std::string::npos) << sSections;
  }
}

// The debug file's symbol table names every function linked in; a line of
// nm is "ADDRESS TYPE NAME", and only code (text symbols) counts.
TEST(ElfDependencies, RunnerCarriesNoStreamLocaleOrRegexCode) {
#ifndef UPDPKG_STATIC_RUNTIME
  GTEST_SKIP() << "built with UPDPKG_STATIC_RUNTIME=OFF: the C++ library is not linked in";
#endif
  // The checked build's instrumentation keeps functions alive that the
  // shipped link drops as never called.
  if (testsupport::kAddressSanitizer) GTEST_SKIP() << "sanitizer build: unused sections are kept";
  const std::string sNm = runtime::FindProgram("nm");
  if (sNm.empty()) ADD_FAILURE() << "nm not found (install binutils)";
  const std::string sSymbols = runtime::Output(sNm, {"-C", e2e::BinPath("updpkg") + ".debug"});
  ASSERT_NE(sSymbols.find(" main"), std::string::npos) << "no symbols read";
  const char* const families[] = {"std::basic_ostream<",   "std::basic_istream<", "std::basic_ios<",
                                  "std::basic_streambuf<", "std::locale",         "std::ios_base",
                                  "basic_regex<",          "std::codecvt<",       "std::ctype<",
                                  "std::num_put<",         "std::num_get<"};
  std::istringstream lines(sSymbols);
  std::string sLine;
  int nFound = 0;
  while (std::getline(lines, sLine) && nFound < 20) {
    const std::size_t nType = sLine.find(' ');
    const bool bCode = nType != std::string::npos && sLine.size() >= nType + 3 &&
                       std::string("TtWw").find(sLine[nType + 1]) != std::string::npos;
    if (!bCode) continue;
    for (const char* szFamily : families) {
      if (sLine.find(szFamily, nType + 3) == std::string::npos) continue;
      ADD_FAILURE() << "linked in: " << sLine;
      ++nFound;
      break;
    }
  }
}

}  // namespace
