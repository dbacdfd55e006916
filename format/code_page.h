// The text of the two builds' reports: the Linux build writes UTF-8, the
// Windows build the ANSI code page, Windows-1252.  The characters of that
// code page, the UTF-8 form of a character, and conversions between the
// two, for whatever reads or writes either form (the PE reader's 16-bit
// version blocks are Windows-1252 too).
#ifndef FILETALLY_FORMAT_CODE_PAGE_H_
#define FILETALLY_FORMAT_CODE_PAGE_H_

#include <cstdint>
#include <string>
#include <string_view>

// The character (code point) of a Windows-1252 byte.  The five bytes the
// code page leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) stand for the
// C1 controls of the same number, as Windows converts them, so that the
// conversion back gives the same bytes.
uint32_t Windows1252Char(uint8_t byte);

// Writes the UTF-8 form of code (at most U+10FFFF) to out, which has room
// for 4 bytes, and returns its length in bytes.
uint32_t EncodeUtf8(uint32_t code, uint8_t out[4]);

// Whether text is valid UTF-8 throughout: no stray continuation byte, no
// sequence cut short, no overlong form, no surrogate, nothing past
// U+10FFFF.
bool IsValidUtf8(std::string_view text);

// Appends the UTF-8 form of text in code page 1252.  Every byte has one.
void AppendUtf8OfCp1252(std::string_view cp1252, std::string* utf8);

// Appends the code page 1252 form of UTF-8 text.  A character the code page
// lacks becomes '?'; a byte that starts no valid UTF-8 sequence is kept as
// it is.
void AppendCp1252OfUtf8(std::string_view utf8, std::string* cp1252);

#endif  // FILETALLY_FORMAT_CODE_PAGE_H_
