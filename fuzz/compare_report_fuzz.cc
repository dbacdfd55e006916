// libFuzzer target over filetally-compare's reading of reports, in memory:
// each input is cut into an old and a new report, which are compared, and
// the differences are written as the listing and as CSV, and the roots to
// suggest are looked for.  Besides the sanitizers' checks, it aborts when
// the comparison of two reports that were both read counts other than each
// difference once, or when a report compared with itself shows any
// difference; and the old report is read again with the longest row
// lowered to the input's second byte, where it aborts when a row longer
// than that is taken, or one is refused in an input no longer than that.
//
// The input's first byte chooses what goes in front of each part: bits 0
// and 1 the header with LF or with CR LF before the old report, bits 2 and
// 3 the same before the new one (so that most inputs reach the rows), bit 4
// matching under roots ("/r" and "C:\r"; "C:\r" for both when the old
// report is compared with itself), bit 5 the times and the digest ignored.
// The next two bytes give where the old report ends.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "compare/comparison.h"
#include "compare/diff_output.h"
#include "compare/report_reader.h"
#include "compare/roots_hint.h"

namespace {

const char kHeader[] =
    "Filename:, Size:, Creation Time:, Last Access Time:, Last Write Time:, Company Name:, File "
    "Description:, File Version:, Internal Name:, Legal Copyright:, Original File Name:, Product "
    "Name:, Product Version:, Comments:, Legal Trademark:, Private Build:, Special Build:, MD5 "
    "Hash:";

std::string Part(int flags, const uint8_t* data, size_t size) {
  std::string part;
  if ((flags & 1) != 0) part += std::string(kHeader) + "\n";
  if ((flags & 2) != 0) part += std::string(kHeader) + "\r\n";
  part.append(reinterpret_cast<const char*>(data), size);
  return part;
}

// Compares two reports (as text) and writes the outputs to nowhere; false
// when either was not read.
bool CompareTexts(const std::string& oldText, const std::string& newText, const std::string* roots,
                  uint32_t ignored, Comparison* comparison) {
  FILE* oldFile = fmemopen(const_cast<char*>(oldText.data()), oldText.size(), "rb");
  FILE* newFile = fmemopen(const_cast<char*>(newText.data()), newText.size(), "rb");
  if (oldFile == nullptr || newFile == nullptr) abort();
  std::string error;
  bool compared = CompareReports(oldFile, "old.csv", newFile, "new.csv", roots, ignored,
                                 HashSecret{1, 2}, comparison, &error);
  fclose(oldFile);
  fclose(newFile);
  if (!compared) return false;
  static FILE* nowhere = fopen("/dev/null", "w");
  WriteDifferenceListing(nowhere, *comparison);
  WriteDifferenceCsv(nowhere, *comparison);
  std::string suggested[2];
  SuggestRoots(*comparison, suggested);
  return true;
}

// Reads the rows of text (when it starts with a header) with the longest
// row lowered to longestRow bytes, and aborts when a row handed on is
// longer, or a row is refused as longer while none is.
void ReadUnderBound(const std::string& text, size_t longestRow) {
  FILE* file = fmemopen(const_cast<char*>(text.data()), text.size(), "rb");
  if (file == nullptr) abort();
  ReportBuild build = ReportBuild::kLinux;
  std::string error;
  if (ReadReportHeader(file, "old.csv", &build, &error)) {
    bool read = ReadReportRows(
        file, "old.csv", build, longestRow,
        [&](const ReportRow& row, std::string*) {
          size_t length = 0;
          for (std::string_view field : row.field) length += field.size();
          // A value's bytes may have grown by their conversion to UTF-8,
          // three bytes at most for one.
          if (length > 3 * longestRow) abort();
          return true;
        },
        &error);
    if (!read && error.find("row longer than") != std::string::npos && text.size() <= longestRow) {
      abort();
    }
  }
  fclose(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  int flags = data[0];
  size_t rest = size - 3;
  size_t split = rest == 0 ? 0 : (data[1] | (static_cast<size_t>(data[2]) << 8)) % (rest + 1);
  std::string oldText = Part(flags & 3, data + 3, split);
  std::string newText = Part((flags >> 2) & 3, data + 3 + split, rest - split);
  static const std::string kRoots[2] = {"/r", "C:\\r"};
  static const std::string kSameRoots[2] = {"C:\\r", "C:\\r"};
  bool roots = (flags & 16) != 0;

  uint32_t ignored = (flags & 32) != 0 ? kCreatedDiffers | kWrittenDiffers | kDigestDiffers : 0;

  Comparison comparison;
  if (CompareTexts(oldText, newText, roots ? kRoots : nullptr, ignored, &comparison)) {
    uint64_t counted = comparison.added + comparison.removed + comparison.changed +
                       comparison.moved + comparison.unreadable + comparison.readableAgain;
    if (counted != comparison.differences.size()) abort();
  }
  Comparison same;
  if (CompareTexts(oldText, oldText, roots ? kSameRoots : nullptr, ignored, &same) &&
      !same.differences.empty()) {
    abort();
  }
  ReadUnderBound(oldText, data[1]);
  return 0;
}
