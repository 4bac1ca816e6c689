// The last step of a build: the package file's block header gets its final
// fields and the digests of the head and of the payload, so the runner can
// tell a package that was changed after it was built.
#pragma once

#include <cstdint>
#include <string>

namespace builder {

// Writes sHeader (the block's header and table, when it changed after the
// block was written; may be empty) at nImageSize, then the digests into
// their fields. False, with the reason, when the file cannot be read or written.
bool SealPackage(const std::string& sPath, std::uint64_t nImageSize, const std::string& sHeader, std::string& sError);

}  // namespace builder
