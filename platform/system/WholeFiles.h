// Whole-file reads and writes of plain bytes, for the small text files the
// program reads (profile files, system tables under /proc) and writes (a
// transcript line, a console copy), and the exact reads and writes of open
// files that every other part builds on. It only moves bytes: no conversion of
// text or line ends, no locking, and no guard against links beyond what
// the caller's path already implies; files the program makes next to the
// user's go through platform/system/PrivateFiles.h instead.
//
// A call that fails returns false with the last error set, and leaves the
// errno it failed with beside it: the builder and the log file name errno's
// own text, and the exact reads tell a file that ended first (EIO) apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// The file's bytes, links followed. False when it cannot be opened or a read
// fails (a folder included); sBytes is then left as it was.
bool ReadWholeFile(const std::string& sPath, std::string& sBytes);

// Writes the bytes at the file's end, creating it (mode 0666 less the umask)
// when missing. False when it cannot be opened or a write fails.
bool AppendToFile(const std::string& sPath, const std::string& sBytes);
// The same, but the file is emptied first.
bool ReplaceFileContents(const std::string& sPath, const std::string& sBytes);

// The exact reads and writes of open files (nFd: the system's handle),
// going on after short counts and interruptions, for every caller that
// needs all its bytes moved: the one loop of platform/system/ExactIo.h, so
// none of them gives up on a signal. False when a call fails; errno then
// tells why, and the last error too.
//
// Writes every byte at the file's position; a write that takes nothing
// (which leaves no errno of its own) fails with ENOSPC.
bool WriteAllBytes(int nFd, const void* pData, std::size_t nSize);
// The same at nOffset, the file's position left alone.
bool WriteAllBytesAt(int nFd, std::uint64_t nOffset, const void* pData, std::size_t nSize);
// Reads exactly nSize bytes at nOffset; a file that ends first fails with
// EIO.
bool ReadExactAt(int nFd, std::uint64_t nOffset, void* pBuffer, std::size_t nSize);
// Reads from the file's position until nSize bytes or the file's end;
// nRead counts the bytes read, also when a read fails.
bool ReadUpTo(int nFd, void* pBuffer, std::size_t nSize, std::size_t& nRead);

}  // namespace platform
