#include "compare/report_entry.h"

#include <cstdio>

#include "format/digest_hex.h"

namespace {

// Reads a decimal number without a leading zero (0 itself is "0") from
// text[*at], no greater than limit, and moves *at past it.
bool ReadNumber(std::string_view text, size_t* at, uint64_t limit, uint64_t* value) {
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

// The five numbers of a stamp, in the order written, and the bits each
// takes in a PackedStamp (a FILETIME's calendar has years up to 30828).
constexpr int kStampBits[5] = {8, 8, 16, 8, 8};

bool ReadStamp(std::string_view text, PackedStamp* stamp) {
  static const char kAfter[5] = {'/', '/', ' ', ':', '\0'};
  size_t at = 0;
  PackedStamp packed = 0;
  for (int i = 0; i < 5; i++) {
    uint64_t number = 0;
    if (!ReadNumber(text, &at, (uint64_t{1} << kStampBits[i]) - 1, &number)) return false;
    packed = (packed << kStampBits[i]) | number;
    if (i == 4) break;
    if (at >= text.size() || text[at] != kAfter[i]) return false;
    at++;
  }
  *stamp = packed;
  return at == text.size();
}

std::string Problem(int field, std::string_view value, const char* what) {
  return std::string(ReportColumnTitle(field)) + " " + what + ": '" + std::string(value) + "'";
}

}  // namespace

bool ReadReportEntry(const ReportRow& row, RowEntry* entry, std::string* problem) {
  entry->path = row.field[kPathColumn];
  if (entry->path.empty()) {
    *problem = std::string(ReportColumnTitle(kPathColumn)) + " is empty";
    return false;
  }
  size_t at = 0;
  std::string_view size = row.field[kSizeColumn];
  if (!ReadNumber(size, &at, UINT64_MAX, &entry->size) || at != size.size()) {
    *problem = Problem(kSizeColumn, size, "is not a size in bytes");
    return false;
  }
  for (int field : {kCreatedColumn, kAccessedColumn, kWrittenColumn}) {
    PackedStamp stamp = 0;
    if (!ReadStamp(row.field[field], &stamp)) {
      *problem = Problem(field, row.field[field], "is not a time (month/day/year hour:minute)");
      return false;
    }
    if (field == kCreatedColumn) entry->created = stamp;
    if (field == kWrittenColumn) entry->written = stamp;
  }
  for (int k = 0; k < kVersionFieldCount; k++)
    entry->version[k] = row.field[kFirstVersionColumn + k];
  std::string_view digest = row.field[kDigestColumn];
  entry->hasDigest = !digest.empty();
  if (!entry->hasDigest) return true;
  if (!DigestFromHex(digest, entry->digest)) {
    *problem = Problem(kDigestColumn, digest, "is not an MD5 digest (32 lowercase hex digits)");
    return false;
  }
  return true;
}

namespace {

// The five numbers of a stamp, in the order written.
struct StampParts {
  unsigned part[5];
};

StampParts PartsOf(PackedStamp stamp) {
  StampParts parts{};
  for (int i = 4; i >= 0; i--) {
    parts.part[i] = static_cast<unsigned>(stamp & ((uint64_t{1} << kStampBits[i]) - 1));
    stamp >>= kStampBits[i];
  }
  return parts;
}

}  // namespace

std::string StampText(PackedStamp stamp) {
  StampParts parts = PartsOf(stamp);
  const unsigned* part = parts.part;
  char text[40];
  snprintf(text, sizeof text, "%u/%u/%u %u:%u", part[0], part[1], part[2], part[3], part[4]);
  return text;
}

std::string StampReadableText(PackedStamp stamp) {
  StampParts parts = PartsOf(stamp);
  const unsigned* part = parts.part;
  char text[40];
  snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u", part[2], part[0], part[1], part[3],
           part[4]);
  return text;
}

std::string DigestText(const uint8_t digest[16]) {
  char text[kDigestHexLength];
  DigestToHex(digest, text);
  return std::string(text, sizeof text);
}
