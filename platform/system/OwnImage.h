// The running program's own file and the resources it carries.
//
// main holds /proc/self/exe open first thing, and every later read of the
// program's own file (its resource block, its resources, its version
// record) goes through that held descriptor, never a path: a package file
// renamed, removed or replaced after the start changes nothing read. The
// block is opened once and its head's digest checked once; resources are
// loaded once and kept for the life of the process. The payload's own
// check is platform/system/OwnPayloadCheck.h; reading the block's format
// is platform/packagefile/ResourceBlock.h.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/packagefile/ByteSource.h"
#include "platform/packagefile/ResourceBlock.h"

namespace platform {

// The path of the running program's own file, as text for names and log
// lines only: once the file is removed or renamed it names something else.
// Nothing opens it; the program reads itself through the held image.
std::string OwnProgramPath();

// Opens the running program's own file once and holds it for the life of
// the process; main calls it first, before anything can rename or remove
// the file. False when it cannot be opened.
bool HoldOwnImage();
// The held image's descriptor (-1 when it could not be opened), for the
// platform layer's starts.
int OwnImageDescriptor();
// The name a started program that inherits the held image opens it by
// (Process::InheritOwnImage), "/proc/self/fd/N"; empty without an image.
std::string OwnImageChildPath();
// The held image's bytes through a descriptor of their own, so a reader
// shares nothing with another; null without an image.
std::shared_ptr<const ByteSource> OwnImageBytes();

// The running program's own block, opened from the held image and its
// head's digest checked once; null when the program has none (a bare build) or it
// is damaged. OwnResourceBlockError tells why.
const ResourceBlock* OwnResourceBlock();
const std::string& OwnResourceBlockError();
// The own block is there but damaged or truncated (see IsDamaged).
bool OwnResourceBlockDamaged();

// A resource of the running program, loaded once and kept for the life of
// the process: the pointer stays valid and is never freed by the caller.
bool LoadOwnResource(const std::string& sType, const std::string& sName, const void*& pData, std::size_t& nSize);

// The same, telling a resource the program does not carry from one it
// carries but cannot read (its bytes cannot be read or do not inflate).
enum class ResourceLoad { kLoaded, kNotFound, kUnreadable };
ResourceLoad LoadOwnResourceChecked(const std::string& sType, const std::string& sName, const void*& pData,
                                    std::size_t& nSize);

}  // namespace platform
