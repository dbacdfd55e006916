// One field of a row of the CSV files written here (the CSV report and
// filetally-compare's CSV of differences).  Fields are separated by a comma
// and a space.  A value that holds a comma, a double quote, a CR or an LF
// is quoted as RFC 4180 has it: between double quotes, each of its double
// quotes doubled, right after the comma (a reader takes a quote only at the
// start of a field).  Any other value is written as it is.
#ifndef FILETALLY_FORMAT_CSV_FIELD_H_
#define FILETALLY_FORMAT_CSV_FIELD_H_

#include <cstddef>
#include <string_view>

// Whether value is written between double quotes.
bool CsvFieldNeedsQuotes(std::string_view value);

// Where a field's bytes go: called with each piece, in order.
using CsvPut = void (*)(void* sink, const char* bytes, size_t length);

// Writes value as one field of a row through put(sink, ...): after the
// comma that ends the field before it unless first, then the space when
// value is not quoted (and not first), then the value, quoted when
// CsvFieldNeedsQuotes.
void PutCsvField(std::string_view value, bool first, CsvPut put, void* sink);

#endif  // FILETALLY_FORMAT_CSV_FIELD_H_
