#include "compare/diff_output.h"

#include <cinttypes>
#include <cstring>
#include <string>

#include "compare/report_entry.h"
#include "compare/report_reader.h"
#include "format/code_page.h"
#include "format/csv_field.h"

namespace {

// The report's column of each field a changed entry can name, beside the
// listing's name for it: Size, the two times, the version keys, MD5.
constexpr int kFieldsNamed = 4 + kVersionFieldCount;

const char* ListingName(int field) {
  static const char* const kTimes[3] = {"Size", "Creation Time", "Last Write Time"};
  if (field < 3) return kTimes[field];
  if (field < 3 + kVersionFieldCount) return kVersionFields[field - 3].key;
  return "MD5";
}

int ColumnOf(int field) {
  static const int kColumns[3] = {kSizeColumn, kCreatedColumn, kWrittenColumn};
  if (field < 3) return kColumns[field];
  if (field < 3 + kVersionFieldCount) return kFirstVersionColumn + (field - 3);
  return kDigestColumn;
}

uint32_t FieldBit(int field) {
  if (field == 0) return kSizeDiffers;
  if (field == 1) return kCreatedDiffers;
  if (field == 2) return kWrittenDiffers;
  if (field < 3 + kVersionFieldCount) return VersionDiffers(field - 3);
  return kDigestDiffers;
}

// A value as the outputs show it: an empty one as "(none)".
std::string Shown(std::string_view value) {
  return value.empty() ? std::string("(none)") : std::string(value);
}

// "old -> new" of a field of a changed entry.
std::string FieldChange(const StoredEntry& old, const StoredEntry& now, int field) {
  if (field == 0) return std::to_string(old.size) + " -> " + std::to_string(now.size);
  if (field == 1) return StampText(old.created) + " -> " + StampText(now.created);
  if (field == 2) return StampText(old.written) + " -> " + StampText(now.written);
  if (field < 3 + kVersionFieldCount) {
    return Shown(VersionOf(old, field - 3)) + " -> " + Shown(VersionOf(now, field - 3));
  }
  return Shown(old.hasDigest ? DigestText(old.digest) : "") + " -> " +
         Shown(now.hasDigest ? DigestText(now.digest) : "");
}

// Writes UTF-8 text as this build writes text.
void WriteText(FILE* out, std::string_view text) {
  if (text.empty()) return;  // its data may be null, which fwrite must not get
#ifdef _WIN32
  std::string ansi;
  AppendCp1252OfUtf8(text, &ansi);
  fwrite(ansi.data(), 1, ansi.size(), out);
#else
  fwrite(text.data(), 1, text.size(), out);
#endif
}

// Appends text to a line of the listing: each control character a '?'.
void AppendOnOneLine(std::string_view text, std::string* line) {
  size_t start = line->size();
  line->append(text);
  for (size_t i = start; i < line->size(); i++) {
    char& c = (*line)[i];
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
}

void AppendPathOnOneLine(const Inventory& inventory, const StoredEntry& entry, std::string* line) {
  StoredPath path = PathOf(inventory, entry);
  AppendOnOneLine(path.directory, line);
  AppendOnOneLine(path.name, line);
}

const StoredEntry& OldEntry(const Comparison& comparison, const Difference& difference) {
  return EntryAt(comparison.oldEntries, difference.oldEntry);
}
const StoredEntry& NewEntry(const Comparison& comparison, const Difference& difference) {
  return EntryAt(comparison.newEntries, difference.newEntry);
}

// Writes one CSV field as the reports do (format/csv_field.h).
void WriteCsvField(FILE* out, std::string_view value, bool first) {
  std::string field;
  PutCsvField(
      value, first,
      [](void* sink, const char* bytes, size_t length) {
        static_cast<std::string*>(sink)->append(bytes, length);
      },
      &field);
  WriteText(out, field);
}

}  // namespace

void WriteDifferenceListing(FILE* out, const Comparison& comparison) {
  char summary[200];
  snprintf(summary, sizeof summary,
           "%" PRIu64 " added, %" PRIu64 " removed, %" PRIu64 " changed, %" PRIu64
           " moved, %" PRIu64 " unchanged",
           comparison.added, comparison.removed, comparison.changed, comparison.moved,
           comparison.unchanged);
  fputs(summary, out);
  if (comparison.rules.hasRoots) {
    fprintf(out, "; outside the roots: %" PRIu64 " old, %" PRIu64 " new", comparison.outside[kOld],
            comparison.outside[kNew]);
  }
  fputc('\n', out);

  const Inventory& olds = comparison.oldEntries;
  const Inventory& news = comparison.newEntries;
  std::string line;
  for (const Difference& difference : comparison.differences) {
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
      case Change::kChanged: {
        const StoredEntry& old = OldEntry(comparison, difference);
        const StoredEntry& now = NewEntry(comparison, difference);
        line += "~ ";
        AppendPathOnOneLine(news, now, &line);
        line += ":";
        const char* separator = " ";
        for (int field = 0; field < kFieldsNamed; field++) {
          if ((difference.fields & FieldBit(field)) == 0) continue;
          line += separator;
          line += ListingName(field);
          if (field != kFieldsNamed - 1) {
            line += " ";
            AppendOnOneLine(FieldChange(old, now, field), &line);
          }
          separator = "; ";
        }
        break;
      }
    }
    line += '\n';
    WriteText(out, line);
  }
}

void WriteDifferenceCsv(FILE* out, const Comparison& comparison) {
  WriteCsvField(out, "Change:", true);
  WriteCsvField(out, "Path:", false);
  WriteCsvField(out, "Old Path:", false);
  for (int field = 0; field < kFieldsNamed; field++) {
    WriteCsvField(out, ReportColumnTitle(ColumnOf(field)), false);
  }
  fputc('\n', out);
  static const char* const kChangeNames[4] = {"added", "removed", "changed", "moved"};
  for (const Difference& difference : comparison.differences) {
    WriteCsvField(out, kChangeNames[static_cast<int>(difference.change)], true);
    bool removed = difference.change == Change::kRemoved;
    WriteCsvField(out,
                  removed ? PathText(comparison.oldEntries, OldEntry(comparison, difference))
                          : PathText(comparison.newEntries, NewEntry(comparison, difference)),
                  false);
    WriteCsvField(out,
                  difference.change == Change::kMoved
                      ? PathText(comparison.oldEntries, OldEntry(comparison, difference))
                      : std::string(),
                  false);
    for (int field = 0; field < kFieldsNamed; field++) {
      std::string value;
      if ((difference.fields & FieldBit(field)) != 0) {
        value =
            FieldChange(OldEntry(comparison, difference), NewEntry(comparison, difference), field);
      }
      WriteCsvField(out, value, false);
    }
    fputc('\n', out);
  }
}
