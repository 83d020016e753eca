// Text between UTF-8 and the UTF-16 of the Windows API.
#include "system/wide_text_win32.h"

#include <windows.h>

namespace emberly::system {

// Converts zero-terminated text in two calls of the Windows API, one to measure and one to fill;
// the length -1 makes both count the terminator.
std::string Utf8Of(const wchar_t *wide) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  // 0 means failure, 1 a lone terminator.
  if (size <= 1) return std::string();
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), size, nullptr, nullptr);
  text.resize(static_cast<std::size_t>(size - 1));
  return text;
}

std::wstring WideOf(const char *utf8) {
  const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, nullptr, 0);
  if (size <= 1) return std::wstring();
  std::wstring text(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, text.data(), size);
  // Drops the counted terminator: for "abc" size is 4 and 3 remain.
  text.resize(static_cast<std::size_t>(size - 1));
  return text;
}

}  // namespace emberly::system
