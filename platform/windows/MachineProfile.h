// The machine profile: a folder of plain-text files that describe the facts
// of a simulated Windows machine (registry, WMI answers, SMBIOS table, ...).
//
// The folder is named by the environment variable UPDPKG_MACHINE. Each
// facility reads its own file from it; this header only finds and reads the
// files and parses the common "key = value" layout. The formats of the files
// are documented in docs/machine-profile.md.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace platform {

constexpr const char* kMachineProfileVariable = "UPDPKG_MACHINE";

// The profile folder, or empty when no profile is set.
std::string MachineProfileFolder();
bool HasMachineProfile();

// The full path of a profile file; empty when no profile is set.
std::string MachineProfilePath(const std::string& sFileName);

// Reads a whole profile file. False when no profile is set or the file
// cannot be read.
bool ReadMachineProfileFile(const std::string& sFileName, std::string& sContents);

// Parses "key = value" lines. Blank lines and lines starting with '#' are
// skipped; keys and values are trimmed of blanks; a later key replaces an
// earlier one. A line without '=' is a key with an empty value.
std::map<std::string, std::string> ParseProfileSettings(const std::string& sText);

// A profile number: decimal, or hexadecimal with 0x; the whole text must be
// the number and fit 32 bits. False leaves the value unchanged.
bool ParseProfileNumber(const std::string& sText, std::uint32_t& nValue);

// Reads and parses a profile file; false as for ReadMachineProfileFile.
bool ReadMachineProfileSettings(const std::string& sFileName, std::map<std::string, std::string>& settings);

}  // namespace platform
