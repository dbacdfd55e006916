// The CSV report as one format: what the main program's writer writes,
// filetally-compare's reader takes back, header and rows, value for value.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "compare/report_entry.h"
#include "compare/report_reader.h"
#include "format/columns.h"
#include "format/numbers.h"
#include "report/report.h"

namespace {

// 2024-03-14 09:05 UTC as a FILETIME (100 ns units since 1601).
const uint64_t kWhen = (1710407100ull + 11644473600ull) * 10000000ull;

EntryFacts Facts(const char* name, const std::string& fullPath, uint64_t size) {
  EntryFacts facts;
  memset(&facts.entry, 0, sizeof facts.entry);
  snprintf(facts.entry.cFileName, sizeof facts.entry.cFileName, "%s", name);
  facts.entry.nFileSizeHigh = static_cast<DWORD>(size >> 32);
  facts.entry.nFileSizeLow = static_cast<DWORD>(size);
  for (FILETIME* time :
       {&facts.entry.ftCreationTime, &facts.entry.ftLastAccessTime, &facts.entry.ftLastWriteTime}) {
    time->dwLowDateTime = static_cast<DWORD>(kWhen);
    time->dwHighDateTime = static_cast<DWORD>(kWhen >> 32);
  }
  facts.pathResolved = !fullPath.empty();
  facts.fullPath = fullPath;
  return facts;
}

TEST(ReportFormatTest, TheReaderTakesWhatTheWriterWrites) {
  setenv("TZ", "UTC", 1);
  tzset();
  std::vector<EntryFacts> written;
  EntryFacts tool = Facts("tool.exe", "/srv/a, \"b\"\nc/tool.exe", 5000000000ull);
  tool.hasVersionBlock = true;
  for (int k = 0; k < kVersionFieldCount; k++) {
    tool.fieldFound[k] = k % 3 != 1;
    tool.fieldValue[k] = "value " + std::to_string(k) + (k == 4 ? ", \"quoted\"" : "");
  }
  tool.hasDigest = true;
  for (int i = 0; i < 16; i++) tool.digest[i] = static_cast<unsigned char>(0x0F + 16 * i);
  written.push_back(tool);
  written.push_back(Facts("bare name", "", 0));  // unresolved, no versions, no digest

  FILE* file = tmpfile();
  ASSERT_NE(nullptr, file);
  WriteCsvHeader(file);
  for (const EntryFacts& facts : written) WriteCsvRow(file, facts);
  rewind(file);

  ReportBuild build = ReportBuild::kWindows;
  std::string error;
  ASSERT_TRUE(ReadReportHeader(file, "r.csv", &build, &error)) << error;
  EXPECT_EQ(ReportBuild::kLinux, build);
  size_t read = 0;
  bool rows = ReadReportRows(
      file, "r.csv", build, kLongestReportRow,
      [&](const ReportRow& row, std::string* problem) {
        if (read >= written.size()) return false;
        const EntryFacts& facts = written[read++];
        RowEntry entry{};
        if (!ReadReportEntry(row, &entry, problem)) return false;
        EXPECT_EQ(ShownPath(facts), entry.path);
        EXPECT_EQ((uint64_t{facts.entry.nFileSizeHigh} << 32) | facts.entry.nFileSizeLow,
                  entry.size);
        EXPECT_EQ("3/14/2024 9:5", StampText(entry.created));
        EXPECT_EQ("3/14/2024 9:5", StampText(entry.written));
        EXPECT_EQ("3/14/2024 9:5", row.field[kAccessedColumn]);
        for (int k = 0; k < kVersionFieldCount; k++) {
          bool found = facts.hasVersionBlock && facts.fieldFound[k];
          EXPECT_EQ(found ? facts.fieldValue[k] : "", entry.version[k]) << k;
        }
        EXPECT_EQ(facts.hasDigest, entry.hasDigest);
        if (facts.hasDigest) {
          EXPECT_EQ("0f1f2f3f4f5f6f7f8f9fafbfcfdfefff", DigestText(entry.digest));
        }
        return true;
      },
      &error);
  EXPECT_TRUE(rows) << error;
  EXPECT_EQ(written.size(), read);
  fclose(file);
}

TEST(ReportFormatTest, HeaderLine) {
  // The columns' titles in order, as both builds' reports start.
  EXPECT_EQ(
      "Filename:, Size:, Creation Time:, Last Access Time:, Last Write Time:, Company Name:, File "
      "Description:, File Version:, Internal Name:, Legal Copyright:, Original File Name:, "
      "Product Name:, Product Version:, Comments:, Legal Trademark:, Private Build:, Special "
      "Build:, MD5 Hash:",
      ReportHeaderLine());
  EXPECT_EQ(18, kReportColumns);
}

// What one writer writes, alone, with a fresh stream (no stamps made
// before it).
std::string Written(void (*write)(FILE*, const EntryFacts&), const EntryFacts& facts) {
  FILE* file = tmpfile();
  if (file == nullptr) return "no file";
  write(file, facts);
  std::string text;
  rewind(file);
  for (int c = fgetc(file); c != EOF; c = fgetc(file)) text.push_back(static_cast<char>(c));
  fclose(file);
  return text;
}

// The run's writer keeps the stamps it made last, per second: entries one
// after another whose times share a second, or not, around a change of the
// zone's offset (here the start of summer time, 2024-03-10 07:00 UTC), at
// the first times a FILETIME holds and past the last ones a calendar
// shows, are written as each is alone.
TEST(ReportFormatTest, StampsAsEachEntryAloneWhateverCameBefore) {
  setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
  tzset();
  const uint64_t kSecond = 10000000;
  const uint64_t kChange = (1710054000ull + 11644473600ull) * kSecond;
  const uint64_t kTimes[] = {kChange - kSecond,
                             kChange - 1,  // the same second as the one before
                             kChange,      // the next second: summer time
                             kChange + 1,
                             kChange - 1,  // back to winter time
                             0,
                             1,
                             (1ull << 62) - 1,
                             1ull << 62,
                             (1ull << 62) + 1,
                             (1ull << 63) - 1,
                             1ull << 63,
                             ~0ull,
                             kChange + kSecond * 60 - 1,
                             kChange + kSecond * 60};
  std::vector<EntryFacts> entries;
  const size_t count = sizeof kTimes / sizeof kTimes[0];
  for (size_t i = 0; i < count; i++) {
    EntryFacts facts = Facts("f", "/t/f" + std::to_string(i), i);
    // Each kind of time takes the list from another place, so that every
    // kind meets every pair of neighbours.
    FILETIME* times[3] = {&facts.entry.ftCreationTime, &facts.entry.ftLastAccessTime,
                          &facts.entry.ftLastWriteTime};
    for (size_t k = 0; k < 3; k++) {
      const uint64_t t = kTimes[(i + k * 5) % count];
      times[k]->dwLowDateTime = static_cast<DWORD>(t);
      times[k]->dwHighDateTime = static_cast<DWORD>(t >> 32);
    }
    entries.push_back(facts);
  }
  FILE* text = tmpfile();
  FILE* csv = tmpfile();
  ASSERT_NE(nullptr, text);
  ASSERT_NE(nullptr, csv);
  Reports reports = {text, csv, StampMemo()};
  std::string aloneText, aloneCsv;
  for (const EntryFacts& facts : entries) {
    WriteToReports(facts, &reports);
    aloneText += Written(WriteTextRecord, facts);
    aloneCsv += Written(WriteCsvRow, facts);
  }
  std::string runText, runCsv;
  for (auto [file, out] : {std::pair<FILE*, std::string*>{text, &runText}, {csv, &runCsv}}) {
    rewind(file);
    for (int c = fgetc(file); c != EOF; c = fgetc(file)) out->push_back(static_cast<char>(c));
    fclose(file);
  }
  EXPECT_EQ(aloneText, runText);
  EXPECT_EQ(aloneCsv, runCsv);
  // The change of offset shows: the second before it and the one at it.
  EXPECT_NE(std::string::npos, aloneText.find("Creation Time: 3/10/2024 1:59\n"));
  EXPECT_NE(std::string::npos, aloneText.find("Creation Time: 3/10/2024 3:0\n"));
  setenv("TZ", "UTC", 1);
  tzset();
}

TEST(ReportFormatTest, NumbersAsWritten) {
  // Sizes and stamps, written without the C library's formatting: each
  // number whole, no leading zero, no room overrun at the largest.
  const struct {
    uint64_t value;
    const char* text;
  } kDecimals[] = {{0, "0"},
                   {7, "7"},
                   {10, "10"},
                   {4294967296ull, "4294967296"},
                   {UINT64_MAX, "18446744073709551615"}};
  for (const auto& c : kDecimals) {
    char text[kLongestDecimalText];
    EXPECT_EQ(c.text, std::string(text, FormatDecimal(c.value, text))) << c.text;
  }
  const struct {
    unsigned parts[kStampParts];
    const char* text;
  } kStamps[] = {{{0, 0, 0, 0, 0}, "0/0/0 0:0"},
                 {{3, 14, 2024, 9, 5}, "3/14/2024 9:5"},
                 {{12, 31, 30828, 23, 59}, "12/31/30828 23:59"},
                 {{UINT32_MAX, UINT32_MAX, UINT32_MAX, UINT32_MAX, UINT32_MAX},
                  "4294967295/4294967295/4294967295 4294967295:4294967295"}};
  for (const auto& c : kStamps) {
    char text[kLongestStampText];
    std::string written(text, FormatStamp(c.parts, text));
    EXPECT_EQ(c.text, written);
    unsigned back[kStampParts];
    const unsigned kAny[kStampParts] = {UINT32_MAX, UINT32_MAX, UINT32_MAX, UINT32_MAX, UINT32_MAX};
    ASSERT_TRUE(ParseStamp(written, kAny, back)) << written;
    for (int i = 0; i < kStampParts; i++) EXPECT_EQ(c.parts[i], back[i]) << written;
  }
}

}  // namespace
