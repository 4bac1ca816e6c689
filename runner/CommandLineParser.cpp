#include "runner/CommandLineParser.h"

#include <cwchar>
#include <vector>

#include "common/Trace.h"
#include "platform/windows/CString.h"
#include "platform/windows/CommandLine.h"
#include "runner/CommandLinePatterns.h"
#include "runner/ParserTexts.h"

using platform::CString;
using namespace parsertext;

namespace {

// The text after the first occurrence of sPart; all of sText when absent.
std::wstring TextAfter(const std::wstring& sText, const std::wstring& sPart) {
  std::wstring::size_type nPos = sText.find(sPart);
  return nPos == std::wstring::npos ? sText : sText.substr(nPos + sPart.size());
}

bool IsTooLong(const std::wstring& sCommandLine) { return sCommandLine.size() > kMaxCommandLineLength; }

std::wstring TooLongText(const std::wstring& sCommandLine) {
  return kTooLongText + std::to_wstring(sCommandLine.size());
}

// The rest after the leading quote and blanks.
std::wstring SkipLeading(const std::wstring& sRest) { return sRest.substr(commandline::LeadingLength(sRest)); }

}  // namespace

CommandLineParser::CommandLineParser() : m_bMarkerFound(false) {}

CommandLineParser::~CommandLineParser() = default;

std::wstring CommandLineParser::GetExecutable(std::wstring sCommandLine) {
  TraceScope trace(kScopeGetExecutable, GetTraceSinks());
  std::vector<std::wstring> vArguments = platform::SplitCommandLine(sCommandLine);
  return vArguments.empty() ? std::wstring() : vArguments[0];
}

bool CommandLineParser::ExtractMarkerArguments(std::wstring& sOut, std::wstring sCommandLine) {
  TraceScope trace(kScopeExtractMarker, GetTraceSinks());
  trace.Log(kLevelTrace, kMarkerCheckText + sCommandLine);
  sOut.clear();
  if (sCommandLine.empty()) sCommandLine = platform::GetProcessCommandLine();
  if (IsTooLong(sCommandLine)) {
    trace.Log(kLevelTrace, TooLongText(sCommandLine));
    return false;
  }
  std::wstring sProgram = GetExecutable(sCommandLine);
  if (sProgram.empty()) {
    trace.Log(kLevelTrace, kNoProgramPathText + sCommandLine);
    return false;
  }
  std::wstring sRest = TextAfter(sCommandLine, sProgram);
  // Any failure here means the form cannot be told, so it does not apply;
  // the option syntax then judges the line.
  try {
    sRest = SkipLeading(sRest);
    return TakeMarkedText(trace, sOut, sRest);
  } catch (...) {
    trace.Log(kLevelTrace, kMarkerFailedText + sRest);
  }
  sOut.clear();
  return false;
}

bool CommandLineParser::TakeMarkedText(TraceScope& trace, std::wstring& sOut, const std::wstring& sRest) {
  const std::pair<const wchar_t*, const wchar_t*> markers[] = {{kFirstMarker, kFirstMarkerText},
                                                               {kSecondMarker, kSecondMarkerText}};
  for (const auto& marker : markers) {
    std::wstring::size_type nPos = sRest.find(marker.first);
    if (nPos == std::wstring::npos) continue;
    // Skip the marker and the one separator after it; a marker at the very
    // end hands on an empty text.
    std::wstring::size_type nStart = nPos + std::wcslen(marker.first) + 1;
    sOut = nStart < sRest.size() ? sRest.substr(nStart) : std::wstring();
    m_bMarkerFound = true;
    trace.Log(kLevelTrace, marker.second + sOut);
    return true;
  }
  if (commandline::MatchCapture(sRest, sOut)) {
    trace.Log(kLevelTrace, kCaptureText + sOut);
    return true;
  }
  sOut.clear();
  trace.Log(kLevelTrace, kNoMarkerText + sRest);
  return false;
}

bool CommandLineParser::ParseProcessCommandLine() {
  TraceScope trace(kScopeParseProcess, GetTraceSinks());
  return ParseArguments(platform::GetProcessCommandLine());
}

bool CommandLineParser::ParseArguments(std::wstring sCommandLine) {
  TraceScope trace(kScopeParseArguments, GetTraceSinks());
  m_sRefusal.clear();
  if (IsTooLong(sCommandLine)) {
    trace.Log(kLevelError, TooLongText(sCommandLine));
    m_sRefusal = kRefusedTooLongText + std::to_wstring(kMaxCommandLineLength) + kRefusedTooLongEndText;
    return false;
  }
  trace.Log(kLevelAlways, kCommandLineText + sCommandLine);
  std::wstring sProgram = GetExecutable(sCommandLine);
  if (sProgram.empty()) {
    trace.Log(kLevelError, kNoProgramPathText + sCommandLine);
    return false;
  }
  std::wstring sRest = TextAfter(sCommandLine, sProgram);
  RemoveToken(sRest);
  // A line the parser fails on is never taken as understood.
  try {
    sRest = SkipLeading(sRest);
    if (!CollectOptions(trace, sCommandLine, sRest)) return false;
  } catch (...) {
    trace.Log(kLevelError, kParseFailedText + sRest);
    m_sRefusal = kRefusedPatternText;
    return false;
  }
  return CheckLeftOver(trace, sRest);
}

void CommandLineParser::RemoveToken(std::wstring& sRest) {
  std::wstring::size_type nPos = sRest.find(kRemovableToken);
  if (nPos == std::wstring::npos) return;
  sRest.replace(nPos, std::wcslen(kRemovableToken), kTokenReplacement);
  m_bMarkerFound = true;
}

bool CommandLineParser::CollectOptions(TraceScope& trace, const std::wstring& sCommandLine, std::wstring& sRest) {
  // Text between options is passed over; only what follows the last one
  // is left for CheckLeftOver.
  commandline::OptionMatch match;
  std::size_t nAt = 0;
  while (commandline::FindOption(sRest, nAt, match)) {
    if (!StoreOption(trace, sCommandLine, match)) return false;
    nAt = match.nEnd;
  }
  sRest.erase(0, nAt);
  return true;
}

namespace {

// In /name="value" the backslashes right before the closing quote are
// written doubled, as the Windows rules read them (and as the rebuilt
// process command line writes them): an even run stands for half as many.
void UnescapeClosingBackslashes(std::wstring& sValue) {
  const std::size_t nRun = sValue.size() - (sValue.find_last_not_of(L'\\') + 1);
  if (nRun % 2 == 0) sValue.erase(sValue.size() - nRun / 2);
}

}  // namespace

bool CommandLineParser::StoreOption(TraceScope& trace, const std::wstring& sCommandLine,
                                    const commandline::OptionMatch& match) {
  CString strName(match.sName);
  strName.MakeLower();
  std::wstring sValue = match.sValue;
  if (match.bQuoted) UnescapeClosingBackslashes(sValue);
  if (m_arguments.count(strName.Str()) != 0) {
    trace.Log(kLevelError, kRepeatedText + sCommandLine + kRepeatedNameText + strName.Str());
    m_sRefusal = kRefusedRepeatedText + strName.Str();
    return false;
  }
  m_arguments[strName.Str()] = sValue;
  return true;
}

bool CommandLineParser::CheckLeftOver(TraceScope& trace, const std::wstring& sRest) {
  CString strLeftOver(sRest);
  if (strLeftOver.Trim().IsEmpty()) return true;
  trace.Log(kLevelError, kLeftOverText + strLeftOver.Str());
  std::wstring sShown = strLeftOver.Str();
  if (sShown.size() > kRefusedTextLimit) sShown = sShown.substr(0, kRefusedTextLimit) + kRefusedCutText;
  m_sRefusal = kRefusedLeftOverText + sShown;
  return false;
}

std::map<std::wstring, std::wstring> CommandLineParser::GetArguments() const { return m_arguments; }
