// A small module with the loaded-module transport's entry point, answering
// from the machine profile's BIOS script like the management class does.
// Each call's whole block goes into the transcript as it arrived.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/windows/BiosInterface.h"

namespace {
constexpr std::size_t kReplyLengthOffset = 28;
constexpr std::size_t kDataOffset = 32;
constexpr std::size_t kDataSize = 40;
constexpr std::size_t kBlockSize = 72;
}  // namespace

extern "C" __attribute__((visibility("default"))) std::uint16_t BiosInterfaceCall(void* pIn, void* pOut) {
  const std::uint8_t* pBlock = static_cast<const std::uint8_t*>(pIn);
  std::uint8_t* pTarget = static_cast<std::uint8_t*>(pOut);
  std::string sRecord = "module " + platform::FormatHexBytes(pBlock, kBlockSize);
  std::uint8_t nStatus = 0;
  std::vector<std::uint8_t> data;
  if (platform::AnswerBiosRequest(pBlock[kDataOffset], pBlock[kDataOffset + 1], sRecord, nStatus, data) !=
      platform::BiosAnswer::kAnswered)
    return 0;
  std::vector<std::uint8_t> reply = {pBlock[kDataOffset], pBlock[kDataOffset + 1], nStatus};
  reply.insert(reply.end(), data.begin(), data.end());
  // The length says what the firmware answered, even past the block.
  std::uint32_t nLength = static_cast<std::uint32_t>(reply.size());
  for (int i = 0; i < 4; ++i) pTarget[kReplyLengthOffset + i] = static_cast<std::uint8_t>(nLength >> (8 * i));
  for (std::size_t i = 0; i < reply.size() && i < kDataSize; ++i) pTarget[kDataOffset + i] = reply[i];
  return 1;
}
