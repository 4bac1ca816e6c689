// Where the library keeps its own files on Linux.
//
// On Windows these are fixed texts naming system folders. Here the library
// uses a folder of its own below the common application-data folder:
// $UPDPKG_DATA/sysmgmt, or /var/lib/sysmgmt when UPDPKG_DATA is not set. The
// paths are computed at each call, so a host (or a test) that sets
// UPDPKG_DATA before using the library redirects them.
#pragma once

#include <string>

namespace sysmgmt {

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

}  // namespace sysmgmt
