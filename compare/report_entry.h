// One row of a report read as the facts of an entry: the values the
// comparison looks at, checked to be what the main program writes.
#ifndef FILETALLY_COMPARE_REPORT_ENTRY_H_
#define FILETALLY_COMPARE_REPORT_ENTRY_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "compare/report_reader.h"
#include "format/version_fields.h"

// A local time as the reports write it, "month/day/year hour:minute"
// without leading zeros, packed into one number: equal times are equal
// numbers, and StampText gives the text back.
using PackedStamp = uint64_t;

struct RowEntry {
  std::string_view path;  // as the report shows it
  uint64_t size;
  PackedStamp created;
  PackedStamp written;  // the last access time is not kept: reading a file changes it
  std::string_view version[kVersionFieldCount];  // empty when absent
  bool hasDigest;
  uint8_t digest[16];  // when hasDigest
};

// The entry of row, whose views it takes.  False when a value is not what
// the main program writes there (an empty path, a size that is not a
// decimal number, a time not in the form above, a digest that is neither
// empty nor 32 lowercase hex digits): *problem then names the field and
// the value.
bool ReadReportEntry(const ReportRow& row, RowEntry* entry, std::string* problem);

// The text of a stamp, as the report wrote it.
std::string StampText(PackedStamp stamp);

// The same time as "year-month-day hour:minute" with leading zeros
// ("2026-12-15 20:03"), as people read it.
std::string StampReadableText(PackedStamp stamp);

// The 32 lowercase hex digits of a digest.
std::string DigestText(const uint8_t digest[16]);

#endif  // FILETALLY_COMPARE_REPORT_ENTRY_H_
