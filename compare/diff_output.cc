/*
 * Renders a finished Comparison in two forms: a listing, with a summary line and then one line per
 * difference, and a CSV, with a header row and one or more rows per difference. Both walk the
 * differences in the order they are stored, fetch each entry from the old or new inventory by the
 * index the difference holds, and put the rows that could not be compared last. A field number
 * from 0 to kFieldsNamed - 1 links a field's name, its bit and its value, so FieldName, FieldBit
 * and FieldValue must number the fields alike.
 */
#include "compare/diff_output.h"

#include <cstring>
#include <string>

#include "compare/build_text.h"
#include "compare/report_entry.h"
#include "compare/report_reader.h"
#include "format/csv_field.h"

namespace {

// The fields a difference can name, in the order named: Size, the two
// times, the version keys, MD5.
constexpr int kFieldsNamed = 4 + kVersionFieldCount;

// With twelve version keys, fields 3 to 14 index kVersionFields from 0 to 11, and 15 falls through
// to MD5.
const char* FieldName(int field) {
  static const char* const kTimes[3] = {"Size", "Creation Time", "Last Write Time"};
  if (field < 3) return kTimes[field];
  if (field < 3 + kVersionFieldCount) return kVersionFields[field - 3].key;
  return "MD5";
}

// The bit comes out as 1 << field: field 5 gives VersionDiffers(2), which is 1 << 5. A field added
// in one place only would pair a name with another field's bit.
uint32_t FieldBit(int field) {
  if (field == 0) return kSizeDiffers;
  if (field == 1) return kCreatedDiffers;
  if (field == 2) return kWrittenDiffers;
  if (field < 3 + kVersionFieldCount) return VersionDiffers(field - 3);
  return kDigestDiffers;
}

// How a value is shown: the listing shows times as people read them and an
// empty value as "(none)"; the CSV file has each as the report wrote it.
enum class Shown { kListing, kCsv };

// The old or the new value of a field of a changed entry.
std::string FieldValue(const StoredEntry& entry, int field, Shown shown) {
  // Stays empty for an entry without a digest or with an empty version string; the listing alone
  // replaces that with "(none)".
  std::string value;
  if (field == 0) {
    value = std::to_string(entry.size);
  } else if (field == 1 || field == 2) {
    PackedStamp stamp = field == 1 ? entry.created : entry.written;
    value = shown == Shown::kListing ? StampReadableText(stamp) : StampText(stamp);
  } else if (field < 3 + kVersionFieldCount) {
    value = std::string(VersionOf(entry, field - 3));
  } else if (entry.hasDigest) {
    value = DigestText(entry.digest);
  }
  if (value.empty() && shown == Shown::kListing) return "(none)";
  return value;
}

// Appends text to a line of the listing: each control character a '?'.
void AppendOnOneLine(std::string_view text, std::string* line) {
  // Only the text added by this call is scanned, not what the line already held.
  size_t start = line->size();
  line->append(text);
  for (size_t i = start; i < line->size(); i++) {
    char& c = (*line)[i];
    // The cast matters where char is signed: UTF-8 bytes from 0x80 up would otherwise be negative,
    // count as below 0x20 and turn into '?'.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
}

void AppendPathOnOneLine(const Inventory& inventory, const StoredEntry& entry, std::string* line) {
  StoredPath path = PathOf(inventory, entry);
  AppendOnOneLine(path.directory, line);
  AppendOnOneLine(path.name, line);
}

// Not for an added difference, whose oldEntry is kNoEntry and indexes nothing.
const StoredEntry& OldEntry(const Comparison& comparison, const Difference& difference) {
  return EntryAt(comparison.oldEntries, difference.oldEntry);
}
// Not for a removed difference, whose newEntry is kNoEntry.
const StoredEntry& NewEntry(const Comparison& comparison, const Difference& difference) {
  return EntryAt(comparison.newEntries, difference.newEntry);
}

// Appends "; <field> <old> -> <new>" for each field of fields (MD5 by its
// name alone), the first after first instead of "; ".
void AppendFields(const StoredEntry& old, const StoredEntry& now, uint32_t fields,
                  const char* first, std::string* line) {
  // With fields 0 nothing is appended, not even first. With size and digest differing and first ":
  // ", the result is ": Size 10 -> 12; MD5".
  const char* separator = first;
  for (int field = 0; field < kFieldsNamed; field++) {
    if ((fields & FieldBit(field)) == 0) continue;
    *line += separator;
    *line += FieldName(field);
    if (field != kFieldsNamed - 1) {
      *line += " ";
      AppendOnOneLine(FieldValue(old, field, Shown::kListing), line);
      *line += " -> ";
      AppendOnOneLine(FieldValue(now, field, Shown::kListing), line);
    }
    separator = "; ";
  }
}

const char* ChangeName(Change change) {
  // Indexed by the value of Change, so the names must keep the order of the enumerators:
  // kReadableAgain is 5, the last.
  static const char* const kNames[6] = {"added", "removed",    "changed",
                                        "moved", "unreadable", "readable again"};
  return kNames[static_cast<int>(change)];
}

// Appends one field of a CSV row (format/csv_field.h) to row.
void AppendCsvField(std::string_view value, bool first, std::string* row) {
  // The row travels through the void* and is cast back in the callback, so the pointer passed last
  // must stay a std::string*.
  PutCsvField(
      value, first,
      [](void* sink, const char* bytes, size_t length) {
        static_cast<std::string*>(sink)->append(bytes, length);
      },
      row);
}

// Writes a row of the CSV of differences.
void WriteCsvRow(FILE* out, std::string_view change, std::string_view path, std::string_view field,
                 std::string_view old, std::string_view now) {
  std::string row;
  AppendCsvField(change, true, &row);
  AppendCsvField(path, false, &row);
  AppendCsvField(field, false, &row);
  AppendCsvField(old, false, &row);
  AppendCsvField(now, false, &row);
  row += '\n';
  WriteBuildText(out, row);
}

}  // namespace

void WriteDifferenceListing(FILE* out, const Comparison& comparison) {
  // The classes an ordinary comparison has, then the others where there
  // are any.
  std::string summary;
  // Two added, one changed and 40 unchanged give "2 added, 0 removed, 1 changed, 0 moved, 40
  // unchanged": classes passed with always set appear even at 0.
  auto count = [&summary](uint64_t number, const char* what, bool always) {
    if (number == 0 && !always) return;
    if (!summary.empty()) summary += ", ";
    summary += std::to_string(number) + " " + what;
  };
  count(comparison.added, "added", true);
  count(comparison.removed, "removed", true);
  count(comparison.changed, "changed", true);
  count(comparison.moved, "moved", true);
  count(comparison.unreadable, "unreadable", false);
  count(comparison.readableAgain, "readable again", false);
  count(comparison.unchanged, "unchanged", true);
  count(comparison.notComparable.size(), "not comparable", false);
  if (comparison.rules.hasRoots) {
    summary += "; outside the roots: " + std::to_string(comparison.outside[kOld]) + " old, " +
               std::to_string(comparison.outside[kNew]) + " new";
  }
  summary += '\n';
  // The summary holds only digits and fixed ASCII words, no text from the reports, so plain fputs
  // will do.
  fputs(summary.c_str(), out);

  const Inventory& olds = comparison.oldEntries;
  const Inventory& news = comparison.newEntries;
  std::string line;
  for (const Difference& difference : comparison.differences) {
    // One string serves every turn; without this, each line would repeat the ones before it.
    line.clear();
    switch (difference.change) {
      case Change::kAdded:
        line += "+ ";
        AppendPathOnOneLine(news, NewEntry(comparison, difference), &line);
        break;
      case Change::kRemoved:
        line += "- ";
        AppendPathOnOneLine(olds, OldEntry(comparison, difference), &line);
        break;
      case Change::kMoved:
        line += "> ";
        AppendPathOnOneLine(olds, OldEntry(comparison, difference), &line);
        line += " -> ";
        AppendPathOnOneLine(news, NewEntry(comparison, difference), &line);
        break;
      // Both entries share a key, though their paths may be spelled differently; the new report's
      // spelling is shown.
      case Change::kChanged:
        line += "~ ";
        AppendPathOnOneLine(news, NewEntry(comparison, difference), &line);
        AppendFields(OldEntry(comparison, difference), NewEntry(comparison, difference),
                     difference.fields, ": ", &line);
        break;
      // The class name comes first, so the fields follow after "; ". When fields is 0 the line
      // ends at the class name.
      case Change::kUnreadable:
      case Change::kReadableAgain:
        line += "! ";
        AppendPathOnOneLine(news, NewEntry(comparison, difference), &line);
        line += ": ";
        line += ChangeName(difference.change);
        AppendFields(OldEntry(comparison, difference), NewEntry(comparison, difference),
                     difference.fields, "; ", &line);
        break;
    }
    line += '\n';
    WriteBuildText(out, line);
  }
  for (const NotComparable& row : comparison.notComparable) {
    line = "? ";
    AppendOnOneLine(row.name, &line);
    line += ": no full path, not compared (";
    line += row.side == kOld ? "old" : "new";
    line += " report, line " + std::to_string(row.line) + ")\n";
    WriteBuildText(out, line);
  }
}

// A difference can take several rows: a changed entry with size and digest differing takes two, an
// unreadable one with only its size differing also two, the first naming no field.
void WriteDifferenceCsv(FILE* out, const Comparison& comparison) {
  WriteCsvRow(out, "Change:", "Path:", "Field:", "Old:", "New:");
  for (const Difference& difference : comparison.differences) {
    const char* change = ChangeName(difference.change);
    switch (difference.change) {
      case Change::kAdded:
        WriteCsvRow(out, change, PathText(comparison.newEntries, NewEntry(comparison, difference)),
                    "", "", "");
        // Skips the field rows below, which need an entry in both reports.
        continue;
      case Change::kRemoved:
        WriteCsvRow(out, change, PathText(comparison.oldEntries, OldEntry(comparison, difference)),
                    "", "", "");
        continue;
      // The new path identifies the row, and the move is told as a field "Path": from a/x to b/x,
      // the columns are moved, b/x, Path, a/x, b/x.
      case Change::kMoved: {
        std::string now = PathText(comparison.newEntries, NewEntry(comparison, difference));
        WriteCsvRow(out, change, now, "Path",
                    PathText(comparison.oldEntries, OldEntry(comparison, difference)), now);
        continue;
      }
      // This break leaves only the switch, so these three classes go on to the field rows.
      case Change::kChanged:
      case Change::kUnreadable:
      case Change::kReadableAgain: break;
    }
    const StoredEntry& old = OldEntry(comparison, difference);
    const StoredEntry& now = NewEntry(comparison, difference);
    std::string path = PathText(comparison.newEntries, now);
    // A changed entry has at least one field and so at least one row below; the other two may have
    // none, and this row keeps them from vanishing from the CSV.
    if (difference.change != Change::kChanged) WriteCsvRow(out, change, path, "", "", "");
    for (int field = 0; field < kFieldsNamed; field++) {
      if ((difference.fields & FieldBit(field)) == 0) continue;
      // Unlike the listing, MD5 gets its old and new values here, and a missing value is left
      // empty.
      WriteCsvRow(out, change, path, FieldName(field), FieldValue(old, field, Shown::kCsv),
                  FieldValue(now, field, Shown::kCsv));
    }
  }
  for (const NotComparable& row : comparison.notComparable) {
    WriteCsvRow(out, "not comparable", row.name, "", "", "");
  }
}
