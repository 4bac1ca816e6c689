// The file version of a module, as the text of its four numbers.
#pragma once

// Writes "major.minor.build.revision" into pOut (at least 260 characters)
// and answers true; false, with pOut untouched and nothing logged, when the
// file has no readable version record.
bool GetFileVersionString(const wchar_t* pPath, wchar_t* pOut);
