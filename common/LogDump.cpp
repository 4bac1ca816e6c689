#include "common/LogDump.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "common/Convert.h"
#include "common/DirectoryTree.h"
#include "common/HelperTexts.h"
#include "common/OsCalls.h"
#include "common/Trace.h"
#include "common/TraceTexts.h"
#include "platform/system/FileSystem.h"
#include "platform/text/ShellPath.h"
#include "platform/text/TextCodec.h"
#include "platform/text/TextDetect.h"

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

// The most bytes a piece leaves to the next: a cut UTF-8 sequence (three),
// or an odd byte and a cut surrogate pair's first half.
constexpr std::size_t kMaxCarry = 4;

constexpr char32_t kReplacement = 0xFFFD;

bool IsSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// Turns the file's bytes, piece by piece, into wide text. A character cut by
// a piece boundary waits for the next piece. UTF-16LE text is taken line by
// line up to a NUL character in a line, as a reader of C strings would take
// it; other text is UTF-8 up to its first zero byte. Bytes and text live in
// buffers kept for the whole file, written in place: a large log costs no
// allocation and no per-character call.
class PieceDecoder {
 public:
  explicit PieceDecoder(bool bIsUnicode)
      : m_bIsUnicode(bIsUnicode), m_bytes(kMaxCarry + kPieceSize), m_text(kMaxCarry + kPieceSize) {}

  // Where the next piece of the file is to be read, after what the last one
  // left over.
  char* PieceSpace() { return m_bytes.data() + m_nCarry; }

  // Decodes what the last piece left and the nRead bytes read since.
  // False once the rest of the file no longer counts (a zero byte in UTF-8).
  bool Decode(std::size_t nRead, bool bLast) {
    m_nText = 0;
    if (m_bEnded) return false;
    const std::size_t nBytes = m_nCarry + nRead;
    m_nCarry = 0;
    return m_bIsUnicode ? DecodeUtf16(nBytes, bLast) : DecodeUtf8(nBytes, bLast);
  }

  const wchar_t* Text() const { return m_text.data(); }
  std::size_t TextLength() const { return m_nText; }

 private:
  bool DecodeUtf16(std::size_t nBytes, bool bLast) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(m_bytes.data());
    auto unit = [p](std::size_t k) { return static_cast<char32_t>(p[k] | (p[k + 1] << 8)); };
    std::size_t nWhole = nBytes & ~std::size_t(1);
    if (!bLast && nWhole >= 2) {
      const char32_t u = unit(nWhole - 2);
      if (u >= 0xD800 && u <= 0xDBFF) nWhole -= 2;  // its low half is still to come
    }
    wchar_t* pOut = m_text.data();
    bool bSkipLine = m_bSkipLine;
    std::size_t i = 0;
    while (i < nWhole) {
      char32_t c = unit(i);
      i += 2;
      if (IsSurrogate(c)) {
        const char32_t u2 = i < nWhole ? unit(i) : 0;
        if (c <= 0xDBFF && u2 >= 0xDC00 && u2 <= 0xDFFF) {
          c = 0x10000 + ((c - 0xD800) << 10) + (u2 - 0xDC00);
          i += 2;
        } else {
          c = kReplacement;
        }
      }
      // From a NUL to the end of its line nothing counts, the line end
      // included.
      if (bSkipLine) {
        bSkipLine = c != L'\n';
      } else if (c == 0) {
        bSkipLine = true;
      } else {
        *pOut++ = static_cast<wchar_t>(c);
      }
    }
    if (bLast) {
      if (nWhole < nBytes && !bSkipLine) *pOut++ = static_cast<wchar_t>(kReplacement);  // an odd last byte
    } else {
      KeepCarry(nWhole, nBytes);
    }
    m_bSkipLine = bSkipLine;
    m_nText = static_cast<std::size_t>(pOut - m_text.data());
    return true;
  }

  bool DecodeUtf8(std::size_t nBytes, bool bLast) {
    const char* pBytes = m_bytes.data();
    if (const void* pZero = std::memchr(pBytes, 0, nBytes)) {
      nBytes = static_cast<std::size_t>(static_cast<const char*>(pZero) - pBytes);
      m_bEnded = true;
      bLast = true;
    }
    const unsigned char* p = reinterpret_cast<const unsigned char*>(pBytes);
    wchar_t* pOut = m_text.data();
    std::size_t i = 0;
    while (i < nBytes) {
      // Runs of ASCII, most of any log, eight bytes at a time.
      while (nBytes - i >= 8) {
        std::uint64_t nEight;
        std::memcpy(&nEight, p + i, 8);
        if (nEight & 0x8080808080808080ull) break;
        for (int k = 0; k < 8; ++k) pOut[k] = static_cast<wchar_t>(p[i + k]);
        pOut += 8;
        i += 8;
      }
      if (i == nBytes) break;
      const platform::Utf8Sequence seq = platform::DecodeUtf8Sequence(p + i, nBytes - i);
      if (seq.state == platform::Utf8State::kCut && !bLast) break;  // the next piece completes it
      i += seq.nBytes;
      *pOut++ = static_cast<wchar_t>(seq.cCode);
    }
    if (!bLast) KeepCarry(i, nBytes);
    m_nText = static_cast<std::size_t>(pOut - m_text.data());
    return !m_bEnded;
  }

  // Moves the bytes from nWhole to nBytes to the front, for the next piece;
  // only once the piece is decoded, as they overwrite its start.
  void KeepCarry(std::size_t nWhole, std::size_t nBytes) {
    m_nCarry = nBytes - nWhole;
    std::memmove(m_bytes.data(), m_bytes.data() + nWhole, m_nCarry);
  }

  bool m_bIsUnicode;
  bool m_bSkipLine = false;
  bool m_bEnded = false;
  std::vector<char> m_bytes;
  std::size_t m_nCarry = 0;
  std::vector<wchar_t> m_text;
  std::size_t m_nText = 0;
};

// The runner's in-memory start-up buffers: they exist to fill the log file
// when it opens, long before any installer has a log, so the file's text
// would only grow them by its whole size.
bool IsStartupBuffer(const TraceSink& sink) { return dynamic_cast<StartupTraceBuffer*>(sink.m_pStream) != nullptr; }

// Fills the buffer from the file as far as it goes; answers the bytes read,
// fewer than asked only at the end or on a read error.
std::size_t ReadPiece(platform::FileHandle hFile, char* pBuffer, std::size_t nWant) {
  std::size_t nHave = 0;
  while (nHave < nWant) {
    std::uint32_t nRead = 0;
    if (!platform::ReadFile(hFile, pBuffer + nHave, static_cast<std::uint32_t>(nWant - nHave), &nRead) || nRead == 0) {
      break;
    }
    nHave += nRead;
  }
  return nHave;
}

// Closes the file when the copy ends, however it ends.
struct FileCloser {
  platform::FileHandle hFile;
  ~FileCloser() { platform::CloseHandle(hFile); }
};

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
    if (bAnnounceNames)
      trace.Log(kLevelAlways, kDumpFileName + std::wstring(platform::PathFindFileName(sFile.c_str())));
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
  platform::FileHandle hFile = platform::OpenFileForRead(pPath);
  if (!hFile) return;
  FileCloser closer{hFile};
  // The copy is one block of the log, however many pieces it takes: no line
  // of this run's other thread, nor of another run writing the same log,
  // lands inside it. Those wait for it, as for any line.
  const TraceBlock block(sinks);
  std::vector<TraceStream*> vStreams;
  std::vector<Tracer*> vStreamTracers;
  for (std::size_t i = 0; i < sinks.size(); ++i) {
    if (!vTracers[i]->IsEnabled() || !sinks[i].ShouldLog(kLevelAlways) || IsStartupBuffer(sinks[i])) continue;
    vTracers[i]->WriteLinePrefix(kLevelAlways);
    vStreams.push_back(sinks[i].m_pStream);
    vStreamTracers.push_back(vTracers[i].get());
  }
  PieceDecoder decoder(bIsUnicode);
  std::uint64_t nCopied = 0;
  bool bMore = true;
  while (bMore) {
    const std::size_t nWant = static_cast<std::size_t>(std::min<std::uint64_t>(kPieceSize, kCopyLimit - nCopied));
    const std::size_t nRead = ReadPiece(hFile, decoder.PieceSpace(), nWant);
    nCopied += nRead;
    // The end, a file that shrank meanwhile, or the copy limit.
    const bool bLast = nRead < nWant || nCopied == kCopyLimit;
    bMore = decoder.Decode(nRead, bLast) && !bLast;
    const std::size_t nText = decoder.TextLength();
    if (nText == 0) continue;
    for (TraceStream* pStream : vStreams) pStream->Write(decoder.Text(), nText);
  }
  // Whatever the file holds beyond the limit; nothing when the copy stopped
  // for another reason.
  std::uint64_t nLeftOut = 0;
  std::uint64_t nEnd = 0;
  if (nCopied == kCopyLimit && platform::GetFileSize(hFile, nEnd) && nEnd > nCopied) nLeftOut = nEnd - nCopied;
  for (std::size_t i = 0; i < vStreams.size(); ++i) {
    vStreams[i]->Write(tracetext::kMessageLineEnd, std::wcslen(tracetext::kMessageLineEnd));
    if (nLeftOut > 0) {
      vStreamTracers[i]->WriteLinePrefix(kLevelAlways);
      vStreams[i]->Write(kDumpLeftOutBefore + std::to_wstring(nLeftOut) + kDumpLeftOutAfter +
                         tracetext::kMessageLineEnd);
    }
  }
}
