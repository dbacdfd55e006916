// Reads the CSV reports that either build of filetally writes: a header
// line, then one row of 18 fields per entry.  Fields are separated by a
// comma and a space; a field that holds a comma, a double quote, a CR or an
// LF stands right after its comma between double quotes, each double quote
// in it doubled (RFC 4180).  The Linux build writes UTF-8 with LF line
// ends, the Windows build code page 1252 with CR LF: the header's line end
// tells them apart.  Rows are handed on with their text in UTF-8.
//
// Nothing is guessed: a file that does not start with the header, or a row
// that can't be read as exactly 18 fields, is an error named by file and
// line.
#ifndef FILETALLY_COMPARE_REPORT_READER_H_
#define FILETALLY_COMPARE_REPORT_READER_H_

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "format/columns.h"

enum class ReportBuild {
  kLinux,    // UTF-8, LF
  kWindows,  // code page 1252, CR LF
};

struct ReportRow {
  long line;  // the line the row starts on (the header is line 1)
  // The values, unquoted, in UTF-8; valid during the call they are handed
  // to.
  std::string_view field[kReportColumns];  // by column (format/columns.h)
};

// Called for each row; false stops the reading, with *error set to say why.
using ReportRowSink = std::function<bool(const ReportRow& row, std::string* error)>;

// Reads the report's header line from the start of file and tells the
// build that wrote it.  False when the file is empty, can't be read, or
// starts with anything but the header: *error then says so, after
// "<name>:1: " (or "<name>: " for a read error).
bool ReadReportHeader(FILE* file, const char* name, ReportBuild* build, std::string* error);

// The longest row a report is taken to hold, in bytes without its line
// end: far above any real row (the version strings are bounded by the
// 64 KiB of a version block; a path this long has 250,000 levels of
// 255-byte names), and a bound on what a row can make the reader take.
constexpr size_t kLongestReportRow = size_t{64} << 20;

// Reads the rows after the header (the rest of file, which ReadReportHeader
// found written by build) and hands each to onRow, in file order.  True when
// every row was read and taken; false when a row is malformed, is longer
// than longestRow bytes without its line end (a CR LF read as one LF), or
// the file can't be read (*error then names the file and the line,
// "<name>:<line>: expected 18 fields, found 7", "<name>:<line>: row longer
// than 67108864 bytes"), or when onRow refused a row (*error as onRow set
// it).  The memory it takes is a few times longestRow at most, whatever the
// file holds.
//
// A Windows report's text is converted from code page 1252, unless its
// first value with a byte past ASCII is valid UTF-8: then the report is
// read as UTF-8 (a Linux report whose line ends were made CR LF).
bool ReadReportRows(FILE* file, const char* name, ReportBuild build, size_t longestRow,
                    const ReportRowSink& onRow, std::string* error);

#endif  // FILETALLY_COMPARE_REPORT_READER_H_
