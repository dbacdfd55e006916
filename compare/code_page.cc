#include "compare/code_page.h"

#include <cstdint>

namespace {

// The characters of the bytes 0x80 to 0x9F; 0xA0 to 0xFF are the Latin-1
// characters of the same number.  The five undefined bytes map to the C1
// controls of their own number.
const uint16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

void AppendUtf8Of(uint32_t code, std::string* out) {
  if (code < 0x80) {
    out->push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (code >> 6)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xE0 | (code >> 12)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// The length of the valid UTF-8 sequence at text[at] and its code point, or
// 0 when no valid sequence starts there (a stray continuation byte, a
// sequence cut short, an overlong form, a surrogate, past U+10FFFF).
size_t DecodeUtf8(std::string_view text, size_t at, uint32_t* code) {
  auto byte = [&text](size_t i) { return static_cast<uint8_t>(text[i]); };
  uint8_t lead = byte(at);
  size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (length == 0 || lead > 0xF4 || at + length > text.size()) return 0;
  uint32_t value = lead & (0x7Fu >> length);
  for (size_t i = 1; i < length; i++) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(at + i) & 0x3Fu);
  }
  static const uint32_t kSmallest[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kSmallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return 0;
  }
  *code = value;
  return length;
}

}  // namespace

void AppendUtf8OfCp1252(std::string_view cp1252, std::string* utf8) {
  for (char c : cp1252) {
    uint8_t byte = static_cast<uint8_t>(c);
    if (byte < 0x80) {
      utf8->push_back(c);
    } else {
      AppendUtf8Of(byte < 0xA0 ? kHigh[byte - 0x80] : byte, utf8);
    }
  }
}

void AppendCp1252OfUtf8(std::string_view utf8, std::string* cp1252) {
  for (size_t at = 0; at < utf8.size();) {
    uint32_t code = 0;
    size_t length = static_cast<uint8_t>(utf8[at]) < 0x80 ? 0 : DecodeUtf8(utf8, at, &code);
    if (length == 0) {  // ASCII, or a byte of no valid sequence: as it is
      cp1252->push_back(utf8[at]);
      at++;
      continue;
    }
    at += length;
    if (code >= 0xA0 && code <= 0xFF) {
      cp1252->push_back(static_cast<char>(code));
      continue;
    }
    char mapped = '?';
    for (int i = 0; i < 32; i++) {
      if (kHigh[i] == code) mapped = static_cast<char>(0x80 + i);
    }
    cp1252->push_back(mapped);
  }
}
