// Texts between the dialog's wide strings, GLib's UTF-8 and the page's
// script literals.
#pragma once

#include <string>

namespace webhost {

std::string ToUtf8(const std::wstring& sText);
std::wstring FromUtf8(const char* pText);
// A text as a JavaScript string literal that no value can end early.
std::string JsString(const std::string& sText);

}  // namespace webhost
