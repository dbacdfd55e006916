/*
 * Turns each digest byte into two hex digits, high half first: 0x0a gives "0a".
 */
#include "tests/digest_util.h"

std::string DigestHex(const unsigned char digest[16]) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (int i = 0; i < 16; i++) {
    text += kDigits[digest[i] >> 4];
    text += kDigits[digest[i] & 15];
  }
  return text;
}
