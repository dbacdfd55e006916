// The two reports: a record per entry in the text report, a row per entry
// under a header line in the CSV report.  Both writers resolve the entry's
// bare name against the current directory, which must be the entry's own.
// None of them reports a failed write: it leaves the stream's error
// indicator set (ferror), for whoever closes the stream to check.
#ifndef FILETALLY_REPORT_REPORT_H_
#define FILETALLY_REPORT_REPORT_H_

#include <cstdio>

#include "platform/platform.h"

// Echoes the entry's full path on the console and writes its record: path,
// size, three local times, the twelve version strings when the file has a
// version block, the MD5 digest, and an empty line.
void WriteTextRecord(FILE* textReport, const WIN32_FIND_DATAA* entry);

// Writes the header line of the CSV report.
void WriteCsvHeader(FILE* csvReport);

// Writes the entry's row of 18 comma-and-space separated fields; a field that
// holds a comma, a double quote, a CR or an LF is quoted (RFC 4180).
void WriteCsvRow(FILE* csvReport, const WIN32_FIND_DATAA* entry);

#endif  // FILETALLY_REPORT_REPORT_H_
