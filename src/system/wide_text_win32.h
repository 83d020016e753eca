// Text between the UTF-8 the tool works in and the UTF-16 of the Windows
// API: the command line comes in wide, paths go out wide to the file API.
#pragma once

#include <string>

namespace emberly::system {

// `wide` as UTF-8; a lone surrogate becomes U+FFFD.
std::string Utf8Of(const wchar_t *wide);

// `utf8` as UTF-16, or "" when it is not UTF-8 (then no file has that name).
std::wstring WideOf(const char *utf8);

}  // namespace emberly::system
