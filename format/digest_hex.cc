#include "format/digest_hex.h"

namespace {

const char kDigits[] = "0123456789abcdef";

// The value of each byte as a lowercase hex digit, or 16 (kNotHex):
// looked up, not branched on, since digests are random digits and letters.
constexpr uint8_t kNotHex = 16;
struct HexValues {
  uint8_t of[256];
  constexpr HexValues() : of() {
    for (uint8_t& value : of) value = kNotHex;
    for (uint8_t digit = 0; digit < 10; digit++) of['0' + digit] = digit;
    for (uint8_t digit = 0; digit < 6; digit++) of['a' + digit] = static_cast<uint8_t>(10 + digit);
  }
};
constexpr HexValues kHexValues;

}  // namespace

void DigestToHex(const uint8_t digest[16], char text[kDigestHexLength]) {
  for (int i = 0; i < 16; i++) {
    text[2 * i] = kDigits[digest[i] >> 4];
    text[2 * i + 1] = kDigits[digest[i] & 15];
  }
}

bool DigestFromHex(std::string_view text, uint8_t digest[16]) {
  if (text.size() != kDigestHexLength) return false;
  unsigned seen = 0;  // kNotHex once a digit is not one
  for (size_t i = 0; i < 16; i++) {
    unsigned high = kHexValues.of[static_cast<uint8_t>(text[2 * i])];
    unsigned low = kHexValues.of[static_cast<uint8_t>(text[2 * i + 1])];
    seen |= high | low;
    digest[i] = static_cast<uint8_t>(((high & 15) << 4) | (low & 15));
  }
  return seen < kNotHex;
}
