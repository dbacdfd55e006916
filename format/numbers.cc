#include "format/numbers.h"

#include <cstdio>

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

size_t FormatStamp(const unsigned parts[kStampParts], char text[kLongestStampText]) {
  int length =
      snprintf(text, kLongestStampText, "%u/%u/%u %u:%u", parts[kStampMonth], parts[kStampDay],
               parts[kStampYear], parts[kStampHour], parts[kStampMinute]);
  return length > 0 ? static_cast<size_t>(length) : 0;
}

bool ParseStamp(std::string_view text, const unsigned limits[kStampParts],
                unsigned parts[kStampParts]) {
  static const char kAfter[kStampParts] = {'/', '/', ' ', ':', '\0'};
  size_t at = 0;
  for (int i = 0; i < kStampParts; i++) {
    uint64_t number = 0;
    if (!ReadDecimal(text, &at, limits[i], &number)) return false;
    parts[i] = static_cast<unsigned>(number);
    if (i == kStampParts - 1) break;
    if (at >= text.size() || text[at] != kAfter[i]) return false;
    at++;
  }
  return at == text.size();
}
