// Text on Windows (text_win32.cc): names and paths between the system's
// UTF-16 units and the 8-bit text of the reports, in the system's ANSI
// code page.
#ifndef FILETALLY_PLATFORM_TEXT_WIN32_H_
#define FILETALLY_PLATFORM_TEXT_WIN32_H_

#include <windows.h>

#include <string>

// units[0, count) in the ANSI code page, without best fit: a character the
// code page lacks is written "?", never a look-alike (Omega for Greek
// capital omega), so that no name is shown as another one.  False, with
// *text cleared, when memory can't be had.
bool ToAnsi(const WCHAR* units, size_t count, std::string* text);

// Zero-terminated ANSI text as UTF-16 units.  False, with *units cleared,
// when the text is not valid in the code page or memory can't be had.
bool ToWide(const char* text, std::wstring* units);

#endif  // FILETALLY_PLATFORM_TEXT_WIN32_H_
