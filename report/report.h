// The two reports: a record per entry in the text report, a row per entry
// under a header line in the CSV report.  Both writers only format the
// facts that the one reading of the entry found (reading/reader.h), so the
// two never disagree about an entry.  None of them reports a failed write:
// it leaves the stream's error indicator set (ferror), for whoever closes
// the stream to check.
#ifndef FILETALLY_REPORT_REPORT_H_
#define FILETALLY_REPORT_REPORT_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "format/numbers.h"
#include "reading/reader.h"

// Echoes the entry's full path on the console and writes its record: path,
// size, three local times, the twelve version strings when the file has a
// version block, the MD5 digest, and an empty line.  The digest, when there
// is one, is echoed on the console too, on a line of its own.
void WriteTextRecord(FILE* textReport, const EntryFacts& facts);

// Writes the header line of the CSV report.
void WriteCsvHeader(FILE* csvReport);

// Writes the entry's row of 18 comma-and-space separated fields; a field
// that holds a comma, a double quote, a CR or an LF is quoted (RFC 4180).
// The digest, when there is one, is echoed on the console on a line of its
// own.  The row ends the entry's lines on the console (the walk writes the
// text record first): a terminal or console is flushed then.
void WriteCsvRow(FILE* csvReport, const EntryFacts& facts);

// The stamps last made by WriteToReports, one per time of an entry
// (creation, last access, last write), each for the second it was made
// for.  Invariant: when known[i], text[i] (length[i] bytes) is the stamp
// of every time within second[i], a second that a FILETIME of 2^62 ticks
// or fewer begins (the conversion of such a time depends on its second
// alone).
struct StampMemo {
  bool known[3] = {};
  uint64_t second[3] = {};
  char text[3][kLongestStampText];
  size_t length[3] = {};
};

// The two reports of a run, for WriteToReports, and the stamps made last:
// the times of entries written one after another often fall in the same
// second, and the conversion to local time costs the C library's lock.
struct Reports {
  FILE* text;
  FILE* csv;
  StampMemo stamps;
};

// What a walk does with each entry (a ReportEntry, context a Reports):
// its record in the text report, then its row in the CSV report.
void WriteToReports(const EntryFacts& facts, void* context);

#endif  // FILETALLY_REPORT_REPORT_H_
