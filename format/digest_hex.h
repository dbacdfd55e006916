// An MD5 digest as the reports write it: 32 lowercase hex digits.
#ifndef FILETALLY_FORMAT_DIGEST_HEX_H_
#define FILETALLY_FORMAT_DIGEST_HEX_H_

#include <cstdint>
#include <string_view>

constexpr size_t kDigestHexLength = 32;

// Writes the 32 digits of digest to text (no NUL after them).
void DigestToHex(const uint8_t digest[16], char text[kDigestHexLength]);

// Reads the digest whose digits are text.  False when text is not exactly
// 32 lowercase hex digits (digest is then undefined).
bool DigestFromHex(std::string_view text, uint8_t digest[16]);

#endif  // FILETALLY_FORMAT_DIGEST_HEX_H_
