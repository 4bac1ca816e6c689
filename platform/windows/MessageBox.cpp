/*
 * Routes each message box either to a registered on-screen host or to a text rendering that
 * answers by itself. The host, the logger and the unattended flag are atomics written by the three
 * setters and read afresh on each call. On the text path, ShowAsText builds one line, writes it to
 * standard error, passes it to the logger if there is one, and AppendTranscript adds a
 * tab-separated record to the profile's transcript.
 */
#include "platform/windows/MessageBox.h"

#include <atomic>
#include <cstdio>

#include "platform/windows/MachineProfile.h"
#include "platform/text/TextCodec.h"
#include "platform/system/WholeFiles.h"

namespace platform {
namespace {

// The line of a box shown as text: icon kind, caption, text, answer.
constexpr const wchar_t* kTextBoxOpen = L"Message box (";
// Joined in ShowAsText, a warning box gives: Message box (warning) "Setup": Disk full [answered
// OK].
constexpr const wchar_t* kTextBoxCaption = L") \"";
constexpr const wchar_t* kTextBoxText = L"\": ";
constexpr const wchar_t* kTextBoxAnswer = L" [answered ";
constexpr const wchar_t* kTextBoxClose = L"]";

std::atomic<MessageBoxHost> g_pHost{nullptr};
std::atomic<MessageBoxLogger> g_pLogger{nullptr};
std::atomic<bool> g_bUnattended{false};

const wchar_t* IconName(std::uint32_t nType) {
  // Only bits 4 to 7 pick the icon; an unlisted value such as 0x50 gives "none".
  switch (nType & 0xF0) {
    case kMbIconError:
      return L"error";
    case kMbIconQuestion:
      return L"question";
    case kMbIconWarning:
      return L"warning";
    case kMbIconInformation:
      return L"information";
    default:
      return L"none";
  }
}

// The first button of the set is the one a box answers with on its own.
int FirstButton(std::uint32_t nType) {
  // Example: 0x34 (Yes/No with a warning icon) masks to 4 and answers kIdYes; OK/Cancel and
  // unknown sets fall through to kIdOk.
  switch (nType & 0xF) {
    case kMbAbortRetryIgnore:
      return kIdAbort;
    case kMbYesNoCancel:
    case kMbYesNo:
      return kIdYes;
    case kMbRetryCancel:
      return kIdRetry;
    default:
      return kIdOk;
  }
}

const wchar_t* AnswerName(int nAnswer) {
  static const wchar_t* const names[] = {L"", L"OK", L"Cancel", L"Abort", L"Retry", L"Ignore", L"Yes", L"No"};
  // The answer id is the index itself, so slot 0 is an unused blank; ids outside 1 to 7 give empty
  // text.
  return nAnswer >= kIdOk && nAnswer <= kIdNo ? names[nAnswer] : L"";
}

// One transcript field: backslash, tab and line breaks escaped, so a record
// stays one line.
std::string TranscriptField(const std::wstring& sText) {
  std::wstring sOut;
  for (wchar_t ch : sText) {
    switch (ch) {
      // A real backslash is doubled, so text that already holds a backslash and an 'n' is written
      // as three characters and stays distinct from an escaped line break.
      case L'\\':
        sOut += L"\\\\";
        break;
      case L'\t':
        sOut += L"\\t";
        break;
      case L'\n':
        sOut += L"\\n";
        break;
      case L'\r':
        sOut += L"\\r";
        break;
      default:
        sOut += ch;
    }
  }
  return WideToUtf8(sOut);
}

void AppendTranscript(const std::wstring& sIcon, const std::wstring& sCaption, const std::wstring& sText,
                      const std::wstring& sAnswer) {
  std::string sPath = MachineProfilePath(kMessageBoxTranscriptFile);
  // Without a profile no transcript is written, and nothing reports it.
  if (sPath.empty()) return;
  AppendToFile(sPath, TranscriptField(sIcon) + '\t' + TranscriptField(sCaption) + '\t' + TranscriptField(sText) + '\t' +
                          TranscriptField(sAnswer) + '\n');
}

int ShowAsText(const std::wstring& sText, const std::wstring& sCaption, std::uint32_t nType) {
  int nAnswer = FirstButton(nType);
  std::wstring sLine = std::wstring(kTextBoxOpen) + IconName(nType) + kTextBoxCaption + sCaption + kTextBoxText +
                       sText + kTextBoxAnswer + AnswerName(nAnswer) + kTextBoxClose;
  std::fprintf(stderr, "%s\n", WideToUtf8(sLine).c_str());
  std::fflush(stderr);
  // The logger gets the same wide line that went to standard error.
  if (MessageBoxLogger pLogger = g_pLogger.load()) pLogger(sLine);
  AppendTranscript(IconName(nType), sCaption, sText, AnswerName(nAnswer));
  return nAnswer;
}

}  // namespace

int MessageBox(WindowHandle hOwner, const wchar_t* pText, const wchar_t* pCaption, std::uint32_t nType) {
  const std::wstring sText = pText ? pText : L"";
  const std::wstring sCaption = pCaption ? pCaption : L"";
  MessageBoxHost pHost = g_pHost.load();
  // The host is used only when one is registered and the run is not unattended; its answer is
  // returned unchanged.
  if (pHost && !g_bUnattended.load()) return pHost(hOwner, sText, sCaption, nType);
  return ShowAsText(sText, sCaption, nType);
}

void SetMessageBoxHost(MessageBoxHost pHost) { g_pHost.store(pHost); }
void SetMessageBoxesUnattended(bool bUnattended) { g_bUnattended.store(bUnattended); }
void SetMessageBoxLogger(MessageBoxLogger pLogger) { g_pLogger.store(pLogger); }

}  // namespace platform
