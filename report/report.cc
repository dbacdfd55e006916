#include "report/report.h"

#include <cstring>
#include <string>
#include <string_view>

#include "format/columns.h"
#include "format/csv_field.h"
#include "format/digest_hex.h"
#include "format/numbers.h"
#include "platform/platform.h"

namespace {

const char kUnresolvedLine[] =
    "__________________________________________________________________________\n";

// Text on its way to one stream: gathered here and handed on with one
// fwrite per entry (or per 4 KiB), never a character or a line at a time.
// The C runtime's calls per character cost a lock each (and the MinGW
// runtime's printf writes through them), and Wine's msvcrt flushes a
// stream at every line feed that fputc or fputs writes.  Invariant:
// text[0, used) is not written yet; used <= sizeof text.
struct Gathered {
  FILE* stream;
  size_t used;
  char text[4096];
};

// Starts gathering for stream; the text itself is left uninitialised.
void Start(Gathered* out, FILE* stream) {
  out->stream = stream;
  out->used = 0;
}

void Emit(Gathered* out) {
  if (out->used > 0) fwrite(out->text, 1, out->used, out->stream);
  out->used = 0;
}

void Put(Gathered* out, const char* bytes, size_t length) {
  while (length > 0) {
    if (out->used == sizeof out->text) Emit(out);
    size_t room = sizeof out->text - out->used;
    size_t piece = room < length ? room : length;
    memcpy(out->text + out->used, bytes, piece);
    out->used += piece;
    bytes += piece;
    length -= piece;
  }
}

void Put(Gathered* out, const char* string) { Put(out, string, strlen(string)); }
void Put(Gathered* out, const std::string& text) { Put(out, text.data(), text.size()); }

// Put, as format/ hands on the pieces of a field or of the header line.
void PutPiece(void* out, const char* bytes, size_t length) {
  Put(static_cast<Gathered*>(out), bytes, length);
}
void Put(Gathered* out, char c) { Put(out, &c, 1); }

uint64_t EntrySize(const WIN32_FIND_DATAA* entry) {
  return (static_cast<uint64_t>(entry->nFileSizeHigh) << 32) | entry->nFileSizeLow;
}

void PutSize(Gathered* out, const WIN32_FIND_DATAA* entry) {
  char number[kLongestDecimalText];
  Put(out, number, FormatDecimal(EntrySize(entry), number));
}

// An entry's creation, last-access and last-write times as local stamps
// (format/numbers.h), converted once for both reports.
struct EntryStamps {
  char text[3][kLongestStampText];
  size_t length[3];
};

// The stamp of a time; "0/0/0 0:0" when it can't be converted.
size_t MakeStamp(const FILETIME* utc, char text[kLongestStampText]) {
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
  unsigned parts[kStampParts];
  parts[kStampMonth] = calendar.wMonth;
  parts[kStampDay] = calendar.wDay;
  parts[kStampYear] = calendar.wYear;
  parts[kStampHour] = calendar.wHour;
  parts[kStampMinute] = calendar.wMinute;
  return FormatStamp(parts, text);
}

// The entry's three stamps, each taken from memo where its time's second
// is the one memo made it for, and kept there when made.
void MakeStamps(const WIN32_FIND_DATAA* entry, StampMemo* memo, EntryStamps* stamps) {
  // Below 2^62 ticks (the year 16,200 or so) a time's stamp is its
  // second's: the zone's offset is whole seconds, and nothing it is
  // shifted by comes near the last time a calendar shows.
  const uint64_t kMemoLimit = 1ull << 62;
  const uint64_t kTicksPerSecond = 10000000;
  const FILETIME* times[3] = {&entry->ftCreationTime, &entry->ftLastAccessTime,
                              &entry->ftLastWriteTime};
  for (int i = 0; i < 3; i++) {
    const uint64_t ticks =
        (static_cast<uint64_t>(times[i]->dwHighDateTime) << 32) | times[i]->dwLowDateTime;
    const uint64_t second = ticks / kTicksPerSecond;
    if (ticks < kMemoLimit && memo->known[i] && memo->second[i] == second) {
      memcpy(stamps->text[i], memo->text[i], memo->length[i]);
      stamps->length[i] = memo->length[i];
      continue;
    }
    stamps->length[i] = MakeStamp(times[i], stamps->text[i]);
    if (ticks < kMemoLimit) {
      memo->known[i] = true;
      memo->second[i] = second;
      memcpy(memo->text[i], stamps->text[i], stamps->length[i]);
      memo->length[i] = stamps->length[i];
    }
  }
}

// Writes the three stamps, each after its label and followed by end.
void PutStamps(Gathered* out, const EntryStamps& stamps, const char* const labels[3],
               const char* end) {
  for (int i = 0; i < 3; i++) {
    Put(out, labels[i]);
    Put(out, stamps.text[i], stamps.length[i]);
    Put(out, end);
  }
}

// Writes the 32 lowercase hex digits of digest to the console and to out,
// and a line feed to the console only.
void PutDigest(const unsigned char digest[16], Gathered* console, Gathered* out) {
  char text[kDigestHexLength + 1];
  DigestToHex(digest, text);
  text[kDigestHexLength] = '\n';
  Put(console, text, sizeof text);
  Put(out, text, kDigestHexLength);
}

// Writes one field of a CSV row (format/csv_field.h), after the comma that
// ends the field before it unless it is the row's first.
void PutField(Gathered* out, std::string_view value, bool first = false) {
  PutCsvField(value, first, PutPiece, out);
}

// Ends an entry's lines on the console, gathered in console.  A terminal or
// console shows them at once, so that each digest shows as it is made; to a
// file, a pipe or the null device they wait in the console's buffer
// (app/main.cc) for a write of many entries.
void EndConsoleEntry(Gathered* console) {
  Emit(console);
  // Asked once: standard output is the process's own, and what it writes
  // to stays so for the whole run.
  static const bool interactive = IsInteractiveConsole(stdout);
  if (interactive) fflush(stdout);
}

void TextRecord(FILE* textReport, const EntryFacts& facts, const EntryStamps& stamps) {
  Gathered out;
  Start(&out, textReport);
  Gathered console;
  Start(&console, stdout);
  if (!facts.pathResolved) Put(&out, kUnresolvedLine);
  const char* path = ShownPath(facts);
  Put(&console, path);
  Put(&console, '\n');

  Put(&out, "Filename: ");
  Put(&out, path);
  Put(&out, "\nSize: ");
  PutSize(&out, &facts.entry);
  Put(&out, " bytes\n");
  static const char* const kLabels[3] = {
      "Creation Time: ", "Last Access Time: ", "Last Write Time: "};
  PutStamps(&out, stamps, kLabels, "\n");

  if (facts.hasVersionBlock) {
    for (int k = 0; k < kVersionFieldCount; k++) {
      const VersionField& field = kVersionFields[k];
      if (facts.fieldFound[k]) {
        Put(&out, field.textLabel);
        Put(&out, facts.fieldValue[k]);
        Put(&out, '\n');
      } else {
        Put(&out, field.textMissing);
      }
    }
  }

  Put(&out, "MD5 Hash: ");
  if (facts.hasDigest) PutDigest(facts.digest, &console, &out);
  Put(&out, "\n\n");
  Emit(&out);
  Emit(&console);
}

void CsvRow(FILE* csvReport, const EntryFacts& facts, const EntryStamps& stamps) {
  Gathered out;
  Start(&out, csvReport);
  Gathered console;
  Start(&console, stdout);
  // The columns in order (format/columns.h).
  PutField(&out, ShownPath(facts), true);
  Put(&out, ", ");
  PutSize(&out, &facts.entry);
  static const char* const kSeparators[3] = {", ", ", ", ", "};
  PutStamps(&out, stamps, kSeparators, "");
  for (int k = 0; k < kVersionFieldCount; k++) {
    bool found = facts.hasVersionBlock && facts.fieldFound[k];
    PutField(&out, found ? std::string_view(facts.fieldValue[k]) : std::string_view());
  }
  Put(&out, ", ");
  if (facts.hasDigest) PutDigest(facts.digest, &console, &out);
  Put(&out, '\n');
  Emit(&out);
  EndConsoleEntry(&console);
}

}  // namespace

void WriteTextRecord(FILE* textReport, const EntryFacts& facts) {
  EntryStamps stamps;
  StampMemo fresh;
  MakeStamps(&facts.entry, &fresh, &stamps);
  TextRecord(textReport, facts, stamps);
}

void WriteCsvHeader(FILE* csvReport) {
  Gathered out;
  Start(&out, csvReport);
  PutReportHeaderLine(PutPiece, &out);
  Put(&out, '\n');
  Emit(&out);
}

void WriteCsvRow(FILE* csvReport, const EntryFacts& facts) {
  EntryStamps stamps;
  StampMemo fresh;
  MakeStamps(&facts.entry, &fresh, &stamps);
  CsvRow(csvReport, facts, stamps);
}

void WriteToReports(const EntryFacts& facts, void* context) {
  Reports* reports = static_cast<Reports*>(context);
  EntryStamps stamps;
  MakeStamps(&facts.entry, &reports->stamps, &stamps);
  TextRecord(reports->text, facts, stamps);
  CsvRow(reports->csv, facts, stamps);
}
