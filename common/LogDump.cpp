#include "common/LogDump.h"

#include <cwchar>
#include <fstream>
#include <string>
#include <vector>

#include "common/Convert.h"
#include "common/DirectoryTree.h"
#include "common/HelperTexts.h"
#include "common/OsCalls.h"
#include "common/Trace.h"
#include "platform/FileSystem.h"
#include "platform/ShellPath.h"
#include "platform/TextCodec.h"
#include "platform/TextDetect.h"

using namespace helpertext;

namespace {

constexpr std::uint32_t kSniffSize = 0x1000;

// Reads the first bytes of a file and tells whether they are UTF-16 text;
// false when the file cannot be opened or read, or is empty.
bool SniffFile(const std::wstring& sPath, bool& bIsUnicode) {
  platform::FileHandle hFile = platform::OpenFileForRead(sPath.c_str());
  if (!hFile) return false;
  std::vector<unsigned char> buffer(kSniffSize);
  std::uint32_t nRead = 0;
  bool bRead = platform::ReadFile(hFile, buffer.data(), kSniffSize, &nRead) && nRead > 0;
  if (bRead) bIsUnicode = platform::IsTextUnicode(buffer.data(), nRead);
  platform::CloseHandle(hFile);
  return bRead;
}

// UTF-16LE bytes as wide text, each line taken up to a NUL character in it,
// as a line reader of C strings would.
std::wstring DecodeUtf16Lines(const std::string& sBytes) {
  std::wstring sDecoded = platform::Utf16LeToWide(sBytes.data(), sBytes.size());
  std::wstring sText;
  std::size_t nPos = 0;
  while (nPos < sDecoded.size()) {
    std::size_t nEnd = sDecoded.find(L'\n', nPos);
    nEnd = nEnd == std::wstring::npos ? sDecoded.size() : nEnd + 1;
    std::wstring sLine = sDecoded.substr(nPos, nEnd - nPos);
    sText += sLine.c_str();
    nPos = nEnd;
  }
  return sText;
}

}  // namespace

void DumpFilesToLog(const wchar_t* pPath) {
  TraceScope trace(kScopeDumpFiles, GetTraceSinks());
  if (!pPath) return;
  std::vector<std::wstring> files;
  std::uint32_t dwAttributes = platform::GetFileAttributes(pPath);
  if (dwAttributes != platform::kInvalidFileAttributes && (dwAttributes & platform::kFileAttributeDirectory)) {
    CollectFilesRecursive(pPath, files);
  } else {
    files.push_back(pPath);
  }
  if (files.empty()) {
    trace.Log(kLevelAlways, std::wstring(kDumpNoFiles));
    return;
  }
  bool bAnnounceNames = files.size() >= 2;
  for (const std::wstring& sFile : files) {
    bool bIsUnicode = false;
    if (!SniffFile(sFile, bIsUnicode)) continue;
    trace.Log(kLevelAlways, std::wstring(bIsUnicode ? kDumpUnicodeHeader : kDumpAnsiHeader));
    if (bAnnounceNames) trace.Log(kLevelAlways, kDumpFileName + std::wstring(platform::PathFindFileName(sFile.c_str())));
    DumpFileToLog(sFile.c_str(), bIsUnicode);
  }
}

void DumpFileToLog(const wchar_t* pPath, bool bIsUnicode) {
  TraceScope trace(kScopeDumpFile, GetTraceSinks());
  if (!pPath) return;
  std::ifstream in(ToNarrow(std::wstring(pPath)), std::ios::in | std::ios::ate | std::ios::binary);
  if (!in) return;
  std::streamoff nSize = in.tellg();
  if (nSize < 0) return;
  std::string sBytes(static_cast<std::size_t>(nSize), '\0');
  in.seekg(0);
  in.read(&sBytes[0], nSize);
  sBytes.resize(static_cast<std::size_t>(in.gcount()));  // a file that shrank meanwhile
  in.close();
  if (bIsUnicode) trace.Log(kLevelAlways, DecodeUtf16Lines(sBytes));
  else trace.Log(kLevelAlways, ToWide(std::string(sBytes.c_str())));
}
