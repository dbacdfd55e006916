#include "report/report.h"

#include <cinttypes>
#include <cstring>
#include <string>

#include "reading/version_fields.h"

namespace {

const char kUnresolvedLine[] =
    "__________________________________________________________________________\n";

uint64_t EntrySize(const WIN32_FIND_DATAA* entry) {
  return (static_cast<uint64_t>(entry->nFileSizeHigh) << 32) | entry->nFileSizeLow;
}

// Writes a time as local "month/day/year hour:minute" without leading
// zeros; "0/0/0 0:0" when it can't be converted.
void WriteStamp(FILE* stream, const FILETIME* utc) {
  FILETIME local;
  SYSTEMTIME calendar = {};
  // A time with the top bit set is past the last one a calendar can show
  // (year 30828), or stands for one before 1601.  Windows' shift into local
  // time doesn't check that, and could move it back into range by the
  // zone's offset: it is no time at all, in every zone.
  if ((utc->dwHighDateTime & 0x80000000u) != 0 || !FileTimeToLocalFileTime(utc, &local) ||
      !FileTimeToSystemTime(&local, &calendar)) {
    calendar = SYSTEMTIME{};
  }
  fprintf(stream, "%d/%d/%d %d:%d", calendar.wMonth, calendar.wDay, calendar.wYear, calendar.wHour,
          calendar.wMinute);
}

// Writes the entry's creation, last-access and last-write times, each after
// its label and followed by end.
void WriteStamps(FILE* stream, const WIN32_FIND_DATAA* entry, const char* const labels[3],
                 const char* end) {
  const FILETIME* times[3] = {&entry->ftCreationTime, &entry->ftLastAccessTime,
                              &entry->ftLastWriteTime};
  for (int i = 0; i < 3; i++) {
    fputs(labels[i], stream);
    WriteStamp(stream, times[i]);
    fputs(end, stream);
  }
}

// Writes the 32 lowercase hex digits of digest to the console and to
// stream, and a line feed to the console only.
void PrintDigest(const unsigned char digest[16], FILE* stream) {
  // The same bytes as "%02x" for each digest byte, formatted once.
  static const char kHex[] = "0123456789abcdef";
  char text[33];
  for (int i = 0; i < 16; i++) {
    text[2 * i] = kHex[digest[i] >> 4];
    text[2 * i + 1] = kHex[digest[i] & 15];
  }
  text[32] = '\n';
  fwrite(text, 1, sizeof text, stdout);
  fwrite(text, 1, 32, stream);
}

// Writes one field of a CSV row, after the comma that ends the field before
// it unless it is the row's first.  A value that holds a comma, a double
// quote, a CR or an LF is quoted as RFC 4180 has it: between double quotes,
// each of its double quotes doubled, right after the comma (a reader takes a
// quote only at the start of a field).  Any other value is written as it
// is, after a comma and a space.
void WriteCsvField(FILE* stream, const char* value, bool first = false) {
  if (!first) fputc(',', stream);
  if (value[strcspn(value, ",\"\r\n")] == '\0') {
    if (!first) fputc(' ', stream);
    fputs(value, stream);
    return;
  }
  fputc('"', stream);
  for (const char* c = value; *c != '\0'; c++) {
    if (*c == '"') fputc('"', stream);
    fputc(*c, stream);
  }
  fputc('"', stream);
}

}  // namespace

void WriteTextRecord(FILE* textReport, const EntryFacts& facts) {
  if (!facts.pathResolved) fputs(kUnresolvedLine, textReport);
  const char* path = ShownPath(facts);
  printf("%s\n", path);

  fprintf(textReport, "Filename: %s\n", path);
  fprintf(textReport, "Size: %" PRIu64 " bytes\n", EntrySize(&facts.entry));
  static const char* const kLabels[3] = {
      "Creation Time: ", "Last Access Time: ", "Last Write Time: "};
  WriteStamps(textReport, &facts.entry, kLabels, "\n");

  if (facts.hasVersionBlock) {
    for (int k = 0; k < kVersionFieldCount; k++) {
      const VersionField& field = kVersionFields[k];
      if (facts.fieldFound[k]) {
        fprintf(textReport, "%s%s\n", field.textLabel, facts.fieldValue[k].c_str());
      } else {
        fputs(field.textMissing, textReport);
      }
    }
  }

  fputs("MD5 Hash: ", textReport);
  if (facts.hasDigest) PrintDigest(facts.digest, textReport);
  fputs("\n\n", textReport);
}

void WriteCsvHeader(FILE* csvReport) {
  fputs("Filename:, Size:, Creation Time:, Last Access Time:, Last Write Time:, ", csvReport);
  for (const VersionField& field : kVersionFields) fprintf(csvReport, "%s, ", field.csvTitle);
  fputs("MD5 Hash:\n", csvReport);
}

void WriteCsvRow(FILE* csvReport, const EntryFacts& facts) {
  WriteCsvField(csvReport, ShownPath(facts), true);
  fprintf(csvReport, ", %" PRIu64, EntrySize(&facts.entry));
  static const char* const kSeparators[3] = {", ", ", ", ", "};
  WriteStamps(csvReport, &facts.entry, kSeparators, "");

  if (facts.hasVersionBlock) {
    for (int k = 0; k < kVersionFieldCount; k++) {
      WriteCsvField(csvReport, facts.fieldFound[k] ? facts.fieldValue[k].c_str() : "");
    }
  } else {
    fputs(", , , , , , , , , , , , ", csvReport);
  }

  fputs(", ", csvReport);
  if (facts.hasDigest) PrintDigest(facts.digest, csvReport);
  fputs("\n", csvReport);
}
