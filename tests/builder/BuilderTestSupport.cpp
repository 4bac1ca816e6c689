/*
 * Helpers for the builder tests: a private temporary folder that is deleted with its contents,
 * running a program with output captured, byte-exact file reading and writing, a sorted folder
 * listing, and paths into the source and build trees. RunProgram quotes each argument for the
 * shell, sends stdout and stderr to files in the scratch folder, reads those files back and
 * deletes them. It marks the test failed if stderr holds a sanitizer report.
 */
#include "BuilderTestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <algorithm>

#include <sys/wait.h>

#include <gtest/gtest.h>

#include "tests/SanitizerSupport.h"

namespace buildertest {
namespace fs = std::filesystem;

namespace {

// Each quote becomes '\'' (close, escaped quote, reopen), so it's turns into 'it'\''s' and the
// shell takes every character literally.
std::string Quote(const std::string& s) {
  std::string sOut = "'";
  for (char c : s) sOut += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return sOut + "'";
}

}  // namespace

TempFolder::TempFolder() {
  std::string sTemplate = (fs::temp_directory_path() / "updpkg-builder-XXXXXX").string();
  // mkdtemp fills in the X's in place. If it fails, the path stays empty and the destructor
  // deletes nothing.
  char* p = mkdtemp(&sTemplate[0]);
  if (p) m_sPath = p;
}

TempFolder::~TempFolder() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing.
  if (!m_sPath.empty()) fs::remove_all(m_sPath, ec);
}

RunResult RunProgram(const std::vector<std::string>& args, const std::string& sScratchFolder) {
  std::string sCommand;
  for (const std::string& sArg : args) sCommand += Quote(sArg) + " ";
  std::string sOutFile = sScratchFolder + "/.run.out";
  std::string sErrFile = sScratchFolder + "/.run.err";
  sCommand += ">" + Quote(sOutFile) + " 2>" + Quote(sErrFile) + " </dev/null";
  RunResult result;
  int nStatus = std::system(sCommand.c_str());
  // A program killed by a signal reports -1, not an exit code.
  result.nExitCode = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
  result.sOut = ReadFileBytes(sOutFile);
  result.sErr = ReadFileBytes(sErrFile);
  fs::remove(sOutFile);
  fs::remove(sErrFile);
  // args must not be empty, since args[0] names the program in the failure.
  if (testsupport::HoldsSanitizerReport(result.sErr)) ADD_FAILURE() << args[0] << ":\n" << result.sErr;
  return result;
}

std::string ReadFileBytes(const std::string& sPath) {
  std::ifstream in(sPath, std::ios::binary);
  // A file that cannot be opened reads as an empty string.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& sPath, const std::string& sData) {
  std::ofstream out(sPath, std::ios::binary | std::ios::trunc);
  out.write(sData.data(), static_cast<std::streamsize>(sData.size()));
}

std::vector<std::string> ListFolder(const std::string& sPath) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(sPath)) names.push_back(entry.path().filename());
  // directory_iterator gives no fixed order, so the names are sorted.
  std::sort(names.begin(), names.end());
  return names;
}

std::string FixturePath(const std::string& sName) {
  return std::string(UPDPKG_SOURCE_DIR) + "/tests/fixtures/builder/" + sName;
}

std::string BinPath(const std::string& sName) { return std::string(UPDPKG_BIN_DIR) + "/" + sName; }

}  // namespace buildertest
