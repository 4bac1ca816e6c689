/*
 * Serves BIOS requests from a script in the machine profile and appends each call to a transcript.
 * AnswerBiosRequest rereads and reparses bios.txt on every call. It counts earlier transcript
 * lines for the code to choose the next answer, then appends its own line. That line is what moves
 * the next call on, so the transcript order and the script order must agree.
 */
#include "platform/windows/BiosInterface.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "platform/windows/MachineProfile.h"
#include "platform/text/TextPieces.h"
#include "platform/system/WholeFiles.h"

namespace platform {
namespace {

// One scripted reply: either a failed call, or a status byte with its data bytes.
struct ScriptedAnswer {
  bool bFail = false;
  std::uint8_t nStatus = 0;
  std::vector<std::uint8_t> data;
};

// Accepts one or two hex digits, read through the profile's number parser with a 0x prefix.
bool ParseHexByte(const std::string& sText, std::uint8_t& nByte) {
  if (sText.empty() || sText.size() > 2) return false;
  std::uint32_t nValue = 0;
  if (!ParseProfileNumber("0x" + sText, nValue) || nValue > 0xFF) return false;
  nByte = static_cast<std::uint8_t>(nValue);
  return true;
}

// On a bad word, bytes keeps whatever was appended before it.
bool ParseHexBytes(const std::string& sText, std::vector<std::uint8_t>& bytes) {
  for (const std::string& sByte : SplitWords(sText)) {
    std::uint8_t nByte = 0;
    if (!ParseHexByte(sByte, nByte)) return false;
    bytes.push_back(nByte);
  }
  return true;
}

// For example, codes 0x11 and 0x02 give "11 02". The same text keys the script and appears in
// transcript lines.
std::string CodeText(std::uint8_t nCode0, std::uint8_t nCode1) {
  std::uint8_t code[2] = {nCode0, nCode1};
  return FormatHexBytes(code, 2);
}

// "11 02 = 00 : 01 02" lines, in order, by the code's text; bad lines are skipped.
std::map<std::string, std::vector<ScriptedAnswer>> LoadScript(const std::string& sText) {
  std::map<std::string, std::vector<ScriptedAnswer>> script;
  for (const std::string& sLine : SplitLines(sText)) {
    std::size_t nEq = sLine.find('=');
    // Empty lines, lines starting with '#' and lines without '=' are skipped.
    if (sLine.empty() || sLine[0] == '#' || nEq == std::string::npos) continue;
    std::vector<std::uint8_t> code;
    if (!ParseHexBytes(sLine.substr(0, nEq), code) || code.size() != 2) continue;
    std::string sAnswer = sLine.substr(nEq + 1);
    ScriptedAnswer answer;
    std::vector<std::string> vWords = SplitWords(sAnswer);
    if (!vWords.empty() && vWords[0] == "fail") {
      answer.bFail = true;
    } else {
      // Without a colon the whole answer is the status. "00 : 01 02" gives status 0 and data 01
      // 02.
      std::size_t nColon = sAnswer.find(':');
      std::vector<std::uint8_t> status;
      if (!ParseHexBytes(sAnswer.substr(0, nColon), status) || status.size() != 1) continue;
      answer.nStatus = status[0];
      if (nColon != std::string::npos && !ParseHexBytes(sAnswer.substr(nColon + 1), answer.data)) continue;
    }
    // Answers for one code keep the order of their lines.
    script[CodeText(code[0], code[1])].push_back(answer);
  }
  return script;
}

// How many calls with this code the transcript holds already.
std::size_t EarlierCalls(const std::string& sCode) {
  // Every code text has the same length, so the " |" in the prefix ends the match exactly.
  std::string sTranscript, sPrefix = "call " + sCode + " |";
  std::size_t nCount = 0;
  // With no transcript, every code starts at its first answer.
  if (!ReadWholeFile(MachineProfilePath(kBiosTranscriptFile), sTranscript)) return 0;
  for (const std::string& sLine : SplitLines(sTranscript)) {
    if (sLine.compare(0, sPrefix.size(), sPrefix) == 0) ++nCount;
  }
  return nCount;
}

void AppendTranscript(const std::string& sLine) {
  std::string sPath = MachineProfilePath(kBiosTranscriptFile);
  // One write per line in append mode, so lines of separate callers never mix.
  if (FILE* pFile = std::fopen(sPath.c_str(), "a")) {
    std::fputs((sLine + "\n").c_str(), pFile);
    std::fclose(pFile);
  }
}

}  // namespace

std::string FormatHexBytes(const std::uint8_t* pBytes, std::size_t nCount) {
  std::string sText;
  char szByte[4];
  for (std::size_t i = 0; i < nCount; ++i) {
    // %02x gives lower-case digits and pads to two places.
    std::snprintf(szByte, sizeof(szByte), "%02x", pBytes[i]);
    if (i) sText += ' ';
    sText += szByte;
  }
  return sText;
}

bool HasBiosInterface() {
  std::string sText;
  // The file is read only to learn whether it exists and can be read.
  return ReadMachineProfileFile(kBiosProfileFile, sText);
}

BiosAnswer AnswerBiosRequest(std::uint8_t nCode0, std::uint8_t nCode1, const std::string& sRecord,
                             std::uint8_t& nStatus, std::vector<std::uint8_t>& data) {
  std::string sText;
  if (!ReadMachineProfileFile(kBiosProfileFile, sText)) return BiosAnswer::kUnavailable;
  std::string sCode = CodeText(nCode0, nCode1);
  auto script = LoadScript(sText);
  auto it = script.find(sCode);
  std::string sLine = "call " + sCode + " | " + sRecord + " -> ";
  // An unscripted code fails but is still transcribed.
  if (it == script.end() || it->second.empty()) {
    AppendTranscript(sLine + "fail");
    return BiosAnswer::kFailed;
  }
  std::size_t nIndex = EarlierCalls(sCode);
  // The index is clamped to the last answer: with three answers, a fifth call gets the third.
  const ScriptedAnswer& answer = it->second[std::min(nIndex, it->second.size() - 1)];
  if (answer.bFail) {
    AppendTranscript(sLine + "fail");
    return BiosAnswer::kFailed;
  }
  nStatus = answer.nStatus;
  data = answer.data;
  // For example: "call 11 02 | rec -> 00 : 01 02".
  AppendTranscript(sLine + FormatHexBytes(&nStatus, 1) + " : " + FormatHexBytes(data.data(), data.size()));
  return BiosAnswer::kAnswered;
}

}  // namespace platform
