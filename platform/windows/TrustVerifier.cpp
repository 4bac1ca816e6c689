/*
 * Answers a file signature check from the machine profile: WinVerifyTrust validates the request,
 * looks up the file's UTF-8 path among the profile settings, and AnswerCode turns the listed
 * answer into a result code.
 */
#include "platform/windows/TrustVerifier.h"

#include <cwchar>
#include <map>
#include <string>

#include "platform/errors/ErrorCodes.h"
#include "platform/windows/MachineProfile.h"
#include "platform/text/TextCodec.h"

namespace platform {
namespace {

std::uint32_t AnswerCode(const std::string& sAnswer) {
  if (sAnswer == "trusted") return 0;
  if (sAnswer == "untrusted") return kTrustSubjectNotTrusted;
  if (sAnswer == "unsigned") return kTrustNoSignature;
  try {
    std::size_t nUsed = 0;
    // Base 0 takes decimal, 0x hex or leading-0 octal; nUsed must cover the whole text, so
    // "12abc", a value above 32 bits or a parse exception all end as provider unknown.
    unsigned long long nCode = std::stoull(sAnswer, &nUsed, 0);
    if (nUsed == sAnswer.size() && nCode <= 0xFFFFFFFFull) return static_cast<std::uint32_t>(nCode);
  } catch (const std::exception&) {
  }
  return kTrustProviderUnknown;
}

}  // namespace

std::int32_t WinVerifyTrust(TrustData* pData) {
  if (!pData || pData->dwUnionChoice != kTrustChoiceFile || !pData->pFile || !pData->pFile->pcwszFilePath) {
    return static_cast<std::int32_t>(kFacilityWin32Prefix | kErrorInvalidParameter);
  }
  if (pData->dwStateAction == kTrustStateClose) return 0;
  std::map<std::string, std::string> answers;
  if (!ReadMachineProfileSettings(kSignatureProfileFile, answers)) {
    return static_cast<std::int32_t>(kTrustProviderUnknown);
  }
  const wchar_t* pPath = pData->pFile->pcwszFilePath;
  auto it = answers.find(WideToUtf8(pPath, std::wcslen(pPath)));
  if (it == answers.end()) return static_cast<std::int32_t>(kTrustNoSignature);
  return static_cast<std::int32_t>(AnswerCode(it->second));
}

}  // namespace platform
