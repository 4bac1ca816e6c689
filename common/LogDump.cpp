#include "common/LogDump.h"

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/Convert.h"
#include "common/DirectoryTree.h"
#include "common/HelperTexts.h"
#include "common/OsCalls.h"
#include "common/Trace.h"
#include "common/TraceTexts.h"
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

// Bytes of the file read at a time: the copy holds no more than this (and
// its wide form) whatever the file's size.
constexpr std::size_t kPieceSize = 64 * 1024;
// An installer that logs without end must not fill the disk through our log
// too: beyond this many bytes of its file, only their count is logged.
constexpr std::uint64_t kCopyLimit = 64ull * 1024 * 1024;

// Turns the file's bytes, piece by piece, into wide text. A character cut by
// a piece boundary waits for the next piece. UTF-16LE text is taken line by
// line up to a NUL character in a line, as a reader of C strings would take
// it; other text is UTF-8 up to its first zero byte.
class PieceDecoder {
 public:
  explicit PieceDecoder(bool bIsUnicode) : m_bIsUnicode(bIsUnicode) {}

  // False once the rest of the file no longer counts (a zero byte in UTF-8).
  bool Decode(std::string sBytes, bool bLast, std::wstring& sText) {
    sText.clear();
    if (m_bEnded) return false;
    sBytes.insert(0, m_sCarry);
    m_sCarry.clear();
    return m_bIsUnicode ? DecodeUtf16(sBytes, bLast, sText) : DecodeUtf8(sBytes, bLast, sText);
  }

 private:
  bool DecodeUtf16(std::string& sBytes, bool bLast, std::wstring& sText) {
    std::size_t nWhole = sBytes.size() & ~std::size_t(1);
    if (!bLast && nWhole >= 2) {
      const unsigned nUnit = static_cast<unsigned char>(sBytes[nWhole - 2]) |
                             (static_cast<unsigned char>(sBytes[nWhole - 1]) << 8);
      if (nUnit >= 0xD800 && nUnit <= 0xDBFF) nWhole -= 2;  // its low half is still to come
    }
    if (!bLast) m_sCarry = sBytes.substr(nWhole);
    std::wstring sDecoded = platform::Utf16LeToWide(sBytes.data(), bLast ? sBytes.size() : nWhole);
    // Whole stretches between NULs are taken at once; a character at a time
    // was a third of a large log's copy.
    std::size_t nPos = 0;
    while (nPos < sDecoded.size()) {
      if (m_bSkipLine) {
        const std::size_t nLineEnd = sDecoded.find(L'\n', nPos);
        if (nLineEnd == std::wstring::npos) break;
        m_bSkipLine = false;
        nPos = nLineEnd + 1;
        continue;
      }
      const std::size_t nNul = sDecoded.find(L'\0', nPos);
      if (nPos == 0 && nNul == std::wstring::npos) {
        sText.swap(sDecoded);
        break;
      }
      sText.append(sDecoded, nPos, nNul == std::wstring::npos ? std::wstring::npos : nNul - nPos);
      if (nNul == std::wstring::npos) break;
      m_bSkipLine = true;
      nPos = nNul + 1;
    }
    return true;
  }

  bool DecodeUtf8(std::string& sBytes, bool bLast, std::wstring& sText) {
    const std::size_t nZero = sBytes.find('\0');
    if (nZero != std::string::npos) {
      sBytes.erase(nZero);
      m_bEnded = true;
      bLast = true;
    }
    std::size_t nWhole = sBytes.size();
    if (!bLast) {
      // A sequence whose lead byte is among the last three bytes may be cut.
      for (std::size_t nBack = 1; nBack <= 3 && nBack <= sBytes.size(); ++nBack) {
        const unsigned char nByte = static_cast<unsigned char>(sBytes[sBytes.size() - nBack]);
        if ((nByte & 0xC0) == 0x80) continue;
        const std::size_t nLength = nByte >= 0xF0 ? 4 : nByte >= 0xE0 ? 3 : nByte >= 0xC0 ? 2 : 1;
        if (nLength > nBack) nWhole = sBytes.size() - nBack;
        break;
      }
      m_sCarry = sBytes.substr(nWhole);
    }
    sText = ToWide(sBytes.substr(0, nWhole));
    return !m_bEnded;
  }

  bool m_bIsUnicode;
  bool m_bSkipLine = false;
  bool m_bEnded = false;
  std::string m_sCarry;
};

// The runner's in-memory start-up buffers: they exist to fill the log file
// when it opens, long before any installer has a log, so the file's text
// would only grow them by its whole size.
bool IsStartupBuffer(const TraceSink& sink) {
  return dynamic_cast<std::wstringstream*>(sink.m_pStream) != nullptr;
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
  // One level-4 line, written as a stream in bounded pieces: the scope's
  // tracers give each sink its entry and exit lines and the line's prefix.
  std::vector<std::unique_ptr<Tracer>> vTracers;
  const std::vector<TraceSink> sinks = GetTraceSinks();
  for (const TraceSink& sink : sinks) vTracers.push_back(std::make_unique<Tracer>(kScopeDumpFile, sink));
  if (!pPath) return;
  std::ifstream in(ToNarrow(std::wstring(pPath)), std::ios::in | std::ios::binary);
  if (!in) return;
  std::vector<std::wostream*> vStreams;
  std::vector<Tracer*> vStreamTracers;
  for (std::size_t i = 0; i < sinks.size(); ++i) {
    if (!vTracers[i]->IsEnabled() || !sinks[i].ShouldLog(kLevelAlways) || IsStartupBuffer(sinks[i])) continue;
    vTracers[i]->WriteLinePrefix(kLevelAlways);
    vStreams.push_back(sinks[i].m_pStream);
    vStreamTracers.push_back(vTracers[i].get());
  }
  PieceDecoder decoder(bIsUnicode);
  std::string sPiece(kPieceSize, '\0');
  std::wstring sText;
  std::uint64_t nCopied = 0;
  bool bMore = true;
  while (bMore) {
    const std::size_t nWant = static_cast<std::size_t>(std::min<std::uint64_t>(kPieceSize, kCopyLimit - nCopied));
    in.read(&sPiece[0], static_cast<std::streamsize>(nWant));
    const std::size_t nRead = static_cast<std::size_t>(in.gcount());
    nCopied += nRead;
    // The end, a file that shrank meanwhile, or the copy limit.
    const bool bLast = nRead < nWant || nCopied == kCopyLimit;
    sPiece.resize(nRead);
    bMore = decoder.Decode(sPiece, bLast, sText) && !bLast;
    sPiece.resize(kPieceSize);
    for (std::wostream* pStream : vStreams) *pStream << sText;
  }
  // Whatever the file holds beyond the limit; nothing when the copy stopped
  // for another reason.
  std::uint64_t nLeftOut = 0;
  if (nCopied == kCopyLimit && in) {
    in.clear();
    const std::streamoff nEnd = in.seekg(0, std::ios::end).tellg();
    if (nEnd > 0 && static_cast<std::uint64_t>(nEnd) > nCopied) nLeftOut = static_cast<std::uint64_t>(nEnd) - nCopied;
  }
  for (std::size_t i = 0; i < vStreams.size(); ++i) {
    *vStreams[i] << tracetext::kMessageLineEnd;
    if (nLeftOut > 0) {
      vStreamTracers[i]->WriteLinePrefix(kLevelAlways);
      *vStreams[i] << kDumpLeftOutBefore << nLeftOut << kDumpLeftOutAfter << tracetext::kMessageLineEnd;
    }
    vStreams[i]->flush();
  }
}
