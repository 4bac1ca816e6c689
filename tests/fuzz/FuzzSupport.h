// Helpers of the fuzz harnesses: a private scratch folder per harness process
// and writing one input into a file there, for the parsers that read files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

// A folder of this process's own, made on first use and kept for its life.
const std::string& ScratchFolder();
// Writes the bytes to ScratchFolder()/sName, replacing what was there;
// answers the file's path.
std::string WriteInput(const std::string& sName, const std::uint8_t* pData, std::size_t nSize);

}  // namespace fuzz
