#include "format/code_page.h"

namespace {

// The characters of the bytes 0x80 to 0x9F; 0xA0 to 0xFF are the Latin-1
// characters of the same number.  The five undefined bytes map to the C1
// controls of their own number.
const uint16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 0x80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 0x88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 0x90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 0x98
};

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

uint32_t Windows1252Char(uint8_t byte) {
  return byte >= 0x80 && byte < 0xA0 ? kHigh[byte - 0x80] : byte;
}

uint32_t EncodeUtf8(uint32_t code, uint8_t out[4]) {
  if (code < 0x80) {
    out[0] = static_cast<uint8_t>(code);
    return 1;
  }
  if (code < 0x800) {
    out[0] = static_cast<uint8_t>(0xC0 | (code >> 6));
    out[1] = static_cast<uint8_t>(0x80 | (code & 0x3F));
    return 2;
  }
  if (code < 0x10000) {
    out[0] = static_cast<uint8_t>(0xE0 | (code >> 12));
    out[1] = static_cast<uint8_t>(0x80 | ((code >> 6) & 0x3F));
    out[2] = static_cast<uint8_t>(0x80 | (code & 0x3F));
    return 3;
  }
  out[0] = static_cast<uint8_t>(0xF0 | (code >> 18));
  out[1] = static_cast<uint8_t>(0x80 | ((code >> 12) & 0x3F));
  out[2] = static_cast<uint8_t>(0x80 | ((code >> 6) & 0x3F));
  out[3] = static_cast<uint8_t>(0x80 | (code & 0x3F));
  return 4;
}

bool IsValidUtf8(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    if (static_cast<uint8_t>(text[at]) < 0x80) {
      at++;
      continue;
    }
    uint32_t code = 0;
    size_t length = DecodeUtf8(text, at, &code);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

void AppendUtf8OfCp1252(std::string_view cp1252, std::string* utf8) {
  for (char c : cp1252) {
    uint8_t byte = static_cast<uint8_t>(c);
    if (byte < 0x80) {
      utf8->push_back(c);
      continue;
    }
    uint8_t bytes[4];
    uint32_t length = EncodeUtf8(Windows1252Char(byte), bytes);
    utf8->append(reinterpret_cast<const char*>(bytes), length);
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
