/*
 * Turns the text fields of one report row into a RowEntry, checking them in turn and stopping at
 * the first bad one with a message that quotes it. Times are packed into one integer by ReadStamp
 * and taken apart again by PartsOf, which both text forms of a stamp go through; the two must
 * agree on kStampBits.
 */
#include "compare/report_entry.h"

#include <cstdio>

#include "format/digest_hex.h"
#include "format/numbers.h"

namespace {

// The bits each part of a stamp takes in a PackedStamp (a FILETIME's
// calendar has years up to 30828).
constexpr int kStampBits[kStampParts] = {8, 8, 16, 8, 8};

// The largest number each part of a stamp can be, in the bits it takes.
constexpr unsigned kStampLimits[kStampParts] = {255, 255, 65535, 255, 255};

bool ReadStamp(std::string_view text, PackedStamp* stamp) {
  unsigned parts[kStampParts];
  if (!ParseStamp(text, kStampLimits, parts)) return false;
  PackedStamp packed = 0;
  // The month ends up in the highest bits, so packed stamps can be tested for equality but do not
  // sort by time. 12/15/2026 20:03 becomes 0x0C0F07EA1403.
  for (int i = 0; i < kStampParts; i++) packed = (packed << kStampBits[i]) | parts[i];
  *stamp = packed;
  return true;
}

std::string Problem(int field, std::string_view value, const char* what) {
  return std::string(ReportColumnTitle(field)) + " " + what + ": '" + std::string(value) + "'";
}

}  // namespace

// The views in entry point at the bytes behind row, which the reader reuses for later rows, so
// they must be copied to outlive the row's callback. After a false return entry may be partly
// filled.
bool ReadReportEntry(const ReportRow& row, RowEntry* entry, std::string* problem) {
  entry->path = row.field[kPathColumn];
  if (entry->path.empty()) {
    *problem = std::string(ReportColumnTitle(kPathColumn)) + " is empty";
    return false;
  }
  size_t at = 0;
  std::string_view size = row.field[kSizeColumn];
  if (!ReadDecimal(size, &at, UINT64_MAX, &entry->size) || at != size.size()) {
    *problem = Problem(kSizeColumn, size, "is not a size in bytes");
    return false;
  }
  // The access time is parsed only as a check: a malformed one still rejects the row.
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
  // Without a digest, entry->digest is left unwritten.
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
  unsigned part[kStampParts];
};

StampParts PartsOf(PackedStamp stamp) {
  StampParts parts{};
  // Goes backwards because the last part, the minute, lies in the lowest bits.
  for (int i = kStampParts - 1; i >= 0; i--) {
    parts.part[i] = static_cast<unsigned>(stamp & ((uint64_t{1} << kStampBits[i]) - 1));
    stamp >>= kStampBits[i];
  }
  return parts;
}

}  // namespace

std::string StampText(PackedStamp stamp) {
  StampParts parts = PartsOf(stamp);
  char text[kLongestStampText];
  return std::string(text, FormatStamp(parts.part, text));
}

std::string StampReadableText(PackedStamp stamp) {
  StampParts parts = PartsOf(stamp);
  const unsigned* part = parts.part;
  // Even parts that fill their bits need only 21 characters and the ending zero.
  char text[40];
  snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u", part[kStampYear], part[kStampMonth],
           part[kStampDay], part[kStampHour], part[kStampMinute]);
  return text;
}

std::string DigestText(const uint8_t digest[16]) {
  char text[kDigestHexLength];
  DigestToHex(digest, text);
  return std::string(text, sizeof text);
}
