// The shell's path-text functions on native paths ('/' separator).
//
// They work on a caller's buffer in place, as the shell functions do, and
// touch no file. A leading dot names a hidden file, not an extension.
#pragma once

namespace platform {

// Appends pMore to pPath with one separator between them (pMore's leading
// separators are passed over), then removes "." and resolves ".." lexically.
// The buffer must hold wcslen(pPath) + wcslen(pMore) + 2 characters. False
// (buffer unchanged) for a null argument.
bool PathAppend(wchar_t* pPath, const wchar_t* pMore);
// Cuts the last component's extension (from its last dot) off.
void PathRemoveExtension(wchar_t* pPath);
// Cuts the last component and its separator off, keeping the root "/"; a
// trailing separator alone is cut. False when nothing was removed.
bool PathRemoveFileSpec(wchar_t* pPath);
// The last component (points into pPath).
const wchar_t* PathFindFileName(const wchar_t* pPath);

}  // namespace platform
