#include "format/numbers.h"

#include <cstring>

bool ReadDecimal(std::string_view text, size_t* at, uint64_t limit, uint64_t* value) {
  size_t start = *at;
  uint64_t number = 0;
  // The largest number that can take one more digit without passing
  // UINT64_MAX whatever the digit; no division by a variable per digit.
  constexpr uint64_t kTenth = UINT64_MAX / 10;
  while (*at < text.size() && text[*at] >= '0' && text[*at] <= '9') {
    uint64_t digit = static_cast<uint64_t>(text[*at] - '0');
    if (number > kTenth || (number == kTenth && digit > UINT64_MAX % 10)) return false;
    number = number * 10 + digit;
    if (number > limit) return false;
    (*at)++;
  }
  size_t digits = *at - start;
  if (digits == 0 || (digits > 1 && text[start] == '0')) return false;
  *value = number;
  return true;
}

namespace {

// The character after each part of a stamp; the minute is the last.
const char kStampSeparator[kStampParts] = {'/', '/', ' ', ':', '\0'};

}  // namespace

size_t FormatDecimal(uint64_t value, char text[kLongestDecimalText]) {
  // The digits from the last, then moved to the front.
  char digits[kLongestDecimalText];
  size_t count = 0;
  do {
    digits[kLongestDecimalText - 1 - count] = static_cast<char>('0' + value % 10);
    value /= 10;
    count++;
  } while (value != 0);
  memcpy(text, digits + kLongestDecimalText - count, count);
  return count;
}

size_t FormatStamp(const unsigned parts[kStampParts], char text[kLongestStampText]) {
  size_t length = 0;
  for (int i = 0; i < kStampParts; i++) {
    length += FormatDecimal(parts[i], text + length);
    if (i < kStampParts - 1) text[length++] = kStampSeparator[i];
  }
  return length;
}

bool ParseStamp(std::string_view text, const unsigned limits[kStampParts],
                unsigned parts[kStampParts]) {
  size_t at = 0;
  for (int i = 0; i < kStampParts; i++) {
    uint64_t number = 0;
    if (!ReadDecimal(text, &at, limits[i], &number)) return false;
    parts[i] = static_cast<unsigned>(number);
    if (i == kStampParts - 1) break;
    if (at >= text.size() || text[at] != kStampSeparator[i]) return false;
    at++;
  }
  return at == text.size();
}
