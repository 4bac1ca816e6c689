// The program's own folders below the common application-data folder (the
// log folder, the work and tools folders' parents), reached only through
// folders that no other user can change.
//
// A package runs as root: a folder on the way that another user owns or
// may write would let that user swap what the program creates or reads
// there. Such a folder is refused, never repaired; the refusal names the
// folder and the reason in the log and on standard error. What the rule is
// lives with platform::OpenTrustedFolder.
#pragma once

#include <string>

#include "platform/system/FileSystem.h"
#include "platform/system/HeldFolder.h"

// The common application-data folder, created when missing; empty on
// failure, and a folder on the way that the trust rule refuses is reported
// (ReportFolderRefusal). Its buffer is the platform's fixed path length: a
// longer path fails cleanly rather than being cut.
std::wstring GetCommonAppDataFolder();

// Opens sSub (one or more components) below the common data folder, making
// what is missing with mode 0755 exactly, and leaves the cursor in it.
// sFolder receives its path. False when the data folder is unavailable or
// refused.
bool OpenDataFolder(const std::wstring& sSub, platform::HeldFolder& cursor, std::wstring& sFolder);

// Whether the folder (it need not exist) holds the program's own data: the
// common data folder itself, or one of the program's folders in it (logs,
// work, tools) or below them, which the program removes or rewrites under
// the user. Judged by the canonical path, however the path is spelled.
bool IsProgramDataFolder(const std::wstring& sPath);

// Logs the refusal (level 3) and writes it as one line on standard error.
void ReportFolderRefusal(const platform::FolderRefusal& refusal);
// Whether this process has told standard error of a refused folder.
bool DataFolderRefusalTold();
