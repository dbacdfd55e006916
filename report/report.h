// The two reports: a record per entry in the text report, a row per entry
// under a header line in the CSV report.  Both writers only format the
// facts that the one reading of the entry found (reading/reader.h), so the
// two never disagree about an entry.  None of them reports a failed write:
// it leaves the stream's error indicator set (ferror), for whoever closes
// the stream to check.
#ifndef FILETALLY_REPORT_REPORT_H_
#define FILETALLY_REPORT_REPORT_H_

#include <cstdio>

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

// The two reports of a run, for WriteToReports.
struct Reports {
  FILE* text;
  FILE* csv;
};

// What a walk does with each entry (a ReportEntry, context a Reports):
// its record in the text report, then its row in the CSV report.
void WriteToReports(const EntryFacts& facts, void* context);

#endif  // FILETALLY_REPORT_REPORT_H_
