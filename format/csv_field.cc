#include "format/csv_field.h"

bool CsvFieldNeedsQuotes(std::string_view value) {
  return value.find_first_of(",\"\r\n") != std::string_view::npos;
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
