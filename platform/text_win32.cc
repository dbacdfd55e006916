// Text between UTF-16 and the ANSI code page (text_win32.h).
#include "platform/text_win32.h"

#include <climits>
#include <new>

bool ToAnsi(const WCHAR* units, size_t count, std::string* text) {
  text->clear();
  if (count == 0) return true;
  if (count > INT_MAX / 4) return false;
  // Code pages that hold every character (UTF-8, UTF-7) take no flags and
  // no default character: they have nothing to fit.
  const UINT page = GetACP();
  const bool holdsAll = page == CP_UTF8 || page == CP_UTF7;
  const DWORD flags = holdsAll ? 0 : WC_NO_BEST_FIT_CHARS;
  const char* fallback = holdsAll ? nullptr : "?";
  BOOL used = FALSE;
  BOOL* usedFallback = holdsAll ? nullptr : &used;
  const int length = static_cast<int>(count);
  int size = WideCharToMultiByte(CP_ACP, flags, units, length, nullptr, 0, fallback, usedFallback);
  if (size <= 0) return false;
  try {
    text->resize(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    return false;
  }
  int written =
      WideCharToMultiByte(CP_ACP, flags, units, length, &(*text)[0], size, fallback, usedFallback);
  if (written <= 0) {
    text->clear();
    return false;
  }
  text->resize(static_cast<size_t>(written));
  return true;
}

bool ToWide(const char* text, std::wstring* units) {
  units->clear();
  int size = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
  if (size <= 0) return false;
  try {
    units->resize(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    return false;
  }
  int written = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, -1, &(*units)[0], size);
  if (written <= 0) {
    units->clear();
    return false;
  }
  units->resize(static_cast<size_t>(written - 1));  // without the terminator
  return true;
}
