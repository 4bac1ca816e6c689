// Copies the text of a file, or of every file below a folder, into the log
// at level 4, so that every log holds the installer's own log.
#pragma once

// A folder's files are dumped depth first, each under a header (and, for
// two or more, its name); a file that cannot be read is passed over.
void DumpFilesToLog(const wchar_t* pPath);
// Dumps one file: UTF-16LE text decoded (a byte-order mark kept), other text
// as UTF-8 up to its first zero byte.
void DumpFileToLog(const wchar_t* pPath, bool bIsUnicode);
