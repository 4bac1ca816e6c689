// Whole-file reads and writes of plain bytes, for the small text files the
// program reads (profile files, system tables under /proc) and writes (a
// transcript line, a console copy). It only moves bytes: no conversion of
// text or line ends, no locking, and no guard against links beyond what
// the caller's path already implies; files the program makes next to the
// user's go through platform/system/PrivateFiles.h instead.
#pragma once

#include <cstddef>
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

// Writes every byte to an open file (nFd: the system's handle), going on
// after short writes and interruptions. False when a write fails; errno
// then tells why.
bool WriteAllBytes(int nFd, const void* pData, std::size_t nSize);
// Closes an open file handed over by its handle.
void CloseFileHandle(int nFd);

}  // namespace platform
