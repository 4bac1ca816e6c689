// The platform's BIOS calling interface, answered by a script in the machine
// profile (bios.txt): for each request code (request bytes 0 and 1) a
// sequence of answers, one per call in order, the last one repeated, so that
// a test can make the firmware ask for a retry and then answer. An answer is
// a status byte with reply data bytes, or a failure of the call itself.
//
// Both ways in (the management class's method in platform/windows/Wmi.h and a
// loaded module) reach the same script. Every call is appended to the
// profile's transcript (bios-calls.txt) with the caller's own account of it
// and the answer, so tests read what was sent. The position in a sequence is
// counted from the transcript, so separate processes continue one script.
// Formats: docs/machine-profile.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

constexpr const char* kBiosProfileFile = "bios.txt";
constexpr const char* kBiosTranscriptFile = "bios-calls.txt";

enum class BiosAnswer {
  kAnswered,    // nStatus and data hold the answer
  kFailed,      // the script makes the call fail, or has no answer for the code
  kUnavailable  // no profile or no bios.txt: the machine has no such interface
};

// True when the profile scripts the interface (bios.txt exists).
bool HasBiosInterface();

// Answers one call. sRecord is the caller's account of the request as it
// arrived (its channel and bytes); it goes into the transcript line.
BiosAnswer AnswerBiosRequest(std::uint8_t nCode0, std::uint8_t nCode1, const std::string& sRecord,
                             std::uint8_t& nStatus, std::vector<std::uint8_t>& data);

// Bytes as two-digit lower-case hex numbers separated by blanks.
std::string FormatHexBytes(const std::uint8_t* pBytes, std::size_t nCount);

}  // namespace platform
