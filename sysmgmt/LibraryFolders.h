// Where the library keeps its own files on Linux.
//
// On Windows these are fixed texts naming system folders. Here the library
// uses a folder of its own below the common application-data folder:
// $UPDPKG_DATA/sysmgmt, or /var/lib/sysmgmt when UPDPKG_DATA is not set. The
// paths are computed at each call, so a host (or a test) that sets
// UPDPKG_DATA before using the library redirects them.
#pragma once

#include <string>

#include "platform/system/FileSystem.h"
#include "platform/system/HeldFolder.h"

namespace sysmgmt {

// The mode of every file the library writes (logs, marker, archive).
constexpr unsigned kLibraryFileMode = 0644;

// The library's folder, without a trailing separator.
std::string LibraryDataFolder();
// The debug trace log's marker file: while it exists, constructing the
// SMBIOS reader opens the debug trace log.
std::string DebugTraceMarkerPath();
// The debug trace log itself.
std::string DebugTraceLogPath();
// The library logger's two files, which the calling interface configures.
std::string EchoLogPath();
std::string LogFilePath();
// The calling interface's description file.
std::string InterfaceDescriptionPath();

// A package runs as root, so the library's files are reached only through
// folders that root or the running user own and nobody else may write to
// (platform::OpenTrustedFolder), never through a link: another user can
// then neither plant a file the library reads nor a link it writes through.
//
// Opens the library's folder held; with bCreate, missing folders are made
// with mode 0755 exactly, whatever the umask.
// pRefusal, when given, receives the folder the trust rule refused, if any.
bool OpenLibraryFolder(platform::HeldFolder& folder, bool bCreate, platform::FolderRefusal* pRefusal = nullptr);
// Opens the folder of the absolute sPath held in the same way, creating
// nothing; sName receives the path's last name.
bool OpenTrustedParent(const std::string& sPath, platform::HeldFolder& folder, std::string& sName);

}  // namespace sysmgmt
