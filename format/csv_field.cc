#include "format/csv_field.h"

bool CsvFieldNeedsQuotes(std::string_view value) {
  // One pass over the bytes: find_first_of looks each byte up in the set
  // with a call of its own, and every report row asks this of its path and
  // of twelve version fields.
  for (char c : value) {
    if (c == ',' || c == '"' || c == '\r' || c == '\n') return true;
  }
  return false;
}

void PutCsvField(std::string_view value, bool first, CsvPut put, void* sink) {
  if (!CsvFieldNeedsQuotes(value)) {
    if (!first) put(sink, ", ", 2);
    // Its data may be null when it is empty, which the sink need not take.
    if (!value.empty()) put(sink, value.data(), value.size());
    return;
  }
  put(sink, first ? "\"" : ",\"", first ? 1 : 2);
  // Up to and with each double quote, then that quote again.
  size_t start = 0;
  for (size_t quote = value.find('"'); quote != std::string_view::npos;
       quote = value.find('"', quote + 1)) {
    put(sink, value.data() + start, quote + 1 - start);
    start = quote;
  }
  put(sink, value.data() + start, value.size() - start);
  put(sink, "\"", 1);
}
