// The CSV report's columns: their places in a row and their titles, and
// the header line the titles make.  The writer (report/) writes this header
// and filetally-compare's reader (compare/) requires it, so both take it
// from here.
#ifndef FILETALLY_FORMAT_COLUMNS_H_
#define FILETALLY_FORMAT_COLUMNS_H_

#include <string>

#include "format/csv_field.h"
#include "format/version_fields.h"

// A column's place in a row, from 0.  The twelve version strings stand in
// the order of kVersionFields, from kFirstVersionColumn on.
enum ReportColumn : int {
  kPathColumn = 0,
  kSizeColumn = 1,
  kCreatedColumn = 2,
  kAccessedColumn = 3,
  kWrittenColumn = 4,
  kFirstVersionColumn = 5,
  kDigestColumn = kFirstVersionColumn + kVersionFieldCount,
};

constexpr int kReportColumns = kDigestColumn + 1;

// The title of column ("Filename:", "Size:", ...; 0 <= column <
// kReportColumns), as the header line has it.
const char* ReportColumnTitle(int column);

// Writes the CSV report's header line without its line end through
// put(sink, ...): the titles in column order, separated by a comma and a
// space.  Takes no memory.
void PutReportHeaderLine(CsvPut put, void* sink);

// The same line as a string.
std::string ReportHeaderLine();

#endif  // FILETALLY_FORMAT_COLUMNS_H_
