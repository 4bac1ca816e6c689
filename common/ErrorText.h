// Texts for error codes: the system's message for a Windows error code, and
// the log text for a WMI result code. Trailing white space is removed.
#pragma once

#include <cstdint>
#include <string>

// The system's text for the code; false (text untouched) when there is none.
bool GetSystemErrorText(std::uint32_t nCode, std::wstring& sText);
// The WMI message module's text for the code, else the system's; false when
// neither has one or the module does not load.
bool GetModuleMessage(std::int32_t nCode, std::wstring& sText);
// "<prefix><hex code>." followed by the description or the no-description
// text. Never fails.
std::wstring GetWmiErrorMessage(std::int32_t nCode);
