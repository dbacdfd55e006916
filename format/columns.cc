#include "format/columns.h"

#include <cstring>

const char* ReportColumnTitle(int column) {
  static const char* const kFirst[kFirstVersionColumn] = {
      "Filename:", "Size:", "Creation Time:", "Last Access Time:", "Last Write Time:"};
  if (column < kFirstVersionColumn) return kFirst[column];
  if (column < kDigestColumn) return kVersionFields[column - kFirstVersionColumn].csvTitle;
  return "MD5 Hash:";
}

void PutReportHeaderLine(CsvPut put, void* sink) {
  for (int column = 0; column < kReportColumns; column++) {
    if (column > 0) put(sink, ", ", 2);
    const char* title = ReportColumnTitle(column);
    put(sink, title, strlen(title));
  }
}

std::string ReportHeaderLine() {
  std::string line;
  PutReportHeaderLine([](void* sink, const char* bytes,
                         size_t length) { static_cast<std::string*>(sink)->append(bytes, length); },
                      &line);
  return line;
}
