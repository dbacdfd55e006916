// The two builds' text: the Linux build writes UTF-8, the Windows build the
// ANSI code page, Windows-1252.  The comparison works in UTF-8 and converts
// at its edges: a Windows report's text as it is read, and everything the
// Windows build of the comparison writes.
#ifndef FILETALLY_COMPARE_CODE_PAGE_H_
#define FILETALLY_COMPARE_CODE_PAGE_H_

#include <string>
#include <string_view>

// Appends the UTF-8 form of text in code page 1252.  Every byte has one:
// the five bytes the code page leaves undefined (0x81, 0x8D, 0x8F, 0x90,
// 0x9D) become the C1 controls of the same number, as Windows converts
// them, so that the conversion back gives the same bytes.
void AppendUtf8OfCp1252(std::string_view cp1252, std::string* utf8);

// Appends the code page 1252 form of UTF-8 text.  A character the code page
// lacks becomes '?'; a byte that starts no valid UTF-8 sequence is kept as
// it is.
void AppendCp1252OfUtf8(std::string_view utf8, std::string* cp1252);

#endif  // FILETALLY_COMPARE_CODE_PAGE_H_
