// libzip reading an archive through a descriptor of ours, in large pieces.
//
// libzip's own file source reads through stdio and seeks before nearly every
// read of an entry, so it reads a package 4 KiB at a time. This source keeps
// one buffer of 1 MiB: reads inside it are copies, a read past it refills it
// with one pread at the wanted offset, and a read as large as the buffer goes
// straight into the caller's memory. pread leaves the descriptor's position
// alone, so several archive handles may share one descriptor.
#pragma once

#include <cstdint>
#include <string>

struct zip;

namespace unzip {

// The archive in nFd (nFileSize bytes), opened read-only; null with the reason
// on failure. The descriptor stays the caller's and must outlive the handle.
struct zip* OpenArchiveOnDescriptor(int nFd, std::uint64_t nFileSize, std::string& sError);

}  // namespace unzip
