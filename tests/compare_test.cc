// filetally-compare's reading and matching, called in this process on small
// reports written for each case: which entries match, how each difference
// is classed and named, and what the reader takes from either build's
// form.  compare_run_test.cc runs the program itself on real inventories.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "compare/comparison.h"
#include "compare/diff_output.h"
#include "compare/path_key.h"
#include "compare/report_reader.h"
#include "compare/roots_hint.h"
#include "format/code_page.h"
#include "tests/test_util.h"

namespace {

const char kHello[] = "b1946ac92492d2347c6235b4d2611184";
const char kOther[] = "7720d86e3e282ffd4420f58ef736f620";
const char kStamp[] = "1/2/2024 3:4";

const char* const kHeader =
    "Filename:, Size:, Creation Time:, Last Access Time:, Last Write Time:, Company Name:, File "
    "Description:, File Version:, Internal Name:, Legal Copyright:, Original File Name:, Product "
    "Name:, Product Version:, Comments:, Legal Trademark:, Private Build:, Special Build:, MD5 "
    "Hash:\n";

// A row as the Linux build writes it: the path, then the defaults (size 6,
// every time kStamp, no version strings, the digest of "hello\n") with the
// fields named in set replaced: "size", "created", "accessed", "written",
// "md5", or a version key such as "FileVersion".
std::string Row(const std::string& path,
                std::initializer_list<std::pair<std::string, std::string>> set = {}) {
  static const char* const kNames[18] = {"path",
                                         "size",
                                         "created",
                                         "accessed",
                                         "written",
                                         "CompanyName",
                                         "FileDescription",
                                         "FileVersion",
                                         "InternalName",
                                         "LegalCopyright",
                                         "OriginalFilename",
                                         "ProductName",
                                         "ProductVersion",
                                         "Comments",
                                         "LegalTrademarks",
                                         "PrivateBuild",
                                         "SpecialBuild",
                                         "md5"};
  std::vector<std::string> values = {path, "6", kStamp, kStamp, kStamp};
  values.resize(17);
  values.push_back(kHello);
  for (const auto& [name, value] : set) {
    for (size_t i = 0; i < 18; i++) {
      if (name == kNames[i]) values[i] = value;
    }
  }
  std::string row;
  for (size_t i = 0; i < values.size(); i++) {
    const std::string& value = values[i];
    if (value.find_first_of(",\"\r\n") != std::string::npos) {
      row += i > 0 ? "," : "";
      row += '"';
      for (char c : value) row += c == '"' ? std::string("\"\"") : std::string(1, c);
      row += '"';
    } else {
      row += (i > 0 ? ", " : "") + value;
    }
  }
  return row + "\n";
}

// A report of the Linux build holding rows.
std::string LinuxReport(const std::vector<std::string>& rows) {
  std::string report = kHeader;
  for (const std::string& row : rows) report += row;
  return report;
}

// The same report as the Windows build writes it: code page 1252, CR LF.
std::string WindowsReport(const std::vector<std::string>& rows) {
  std::string text, report;
  AppendCp1252OfUtf8(LinuxReport(rows), &text);
  for (char c : text) report += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return report;
}

struct Outcome {
  bool compared;
  std::string listing;  // or the message
};

// Compares two reports (their text) and returns the listing; the fields of
// ignored left out.
Outcome Compare(const std::string& oldReport, const std::string& newReport,
                const std::vector<std::string>& roots = {}, uint32_t ignored = 0) {
  FILE* oldFile = fmemopen(const_cast<char*>(oldReport.data()), oldReport.size(), "rb");
  FILE* newFile = fmemopen(const_cast<char*>(newReport.data()), newReport.size(), "rb");
  Comparison comparison;
  std::string error;
  bool compared =
      CompareReports(oldFile, "old.csv", newFile, "new.csv", roots.empty() ? nullptr : roots.data(),
                     ignored, HashSecret{1, 2}, &comparison, &error);
  fclose(oldFile);
  fclose(newFile);
  if (!compared) return {false, error};
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  WriteDifferenceListing(out, comparison);
  fclose(out);
  std::string listing(text, size);
  free(text);
  return {true, listing};
}

struct Case {
  const char* name;
  std::vector<std::string> oldRows, newRows;
  std::vector<std::string> roots;
  const char* listing;
};

void CheckCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    Outcome outcome = Compare(LinuxReport(c.oldRows), LinuxReport(c.newRows), c.roots);
    EXPECT_TRUE(outcome.compared) << c.name << ": " << outcome.listing;
    EXPECT_EQ(c.listing, outcome.listing) << c.name;
  }
}

TEST(CompareTest, ClassesAndTheFieldsNamed) {
  CheckCases({
      {"the last access time alone is no change",
       {Row("/r/a", {{"accessed", "5/6/2025 7:8"}})},
       {Row("/r/a")},
       {},
       "0 added, 0 removed, 0 changed, 0 moved, 1 unchanged\n"},
      {"each field that differs, in the columns' order",
       {Row("/r/size"), Row("/r/times"), Row("/r/tool.dll", {{"FileVersion", "1.2.3.4"}}),
        Row("/r/kept.dll", {{"FileVersion", "1.0"}, {"CompanyName", "Ex"}}), Row("/r/new.dll"),
        Row("/r/lost"), Row("/r/same"), Row("/r/huge")},
       {Row("/r/size", {{"size", "7"}, {"md5", kOther}}),
        Row("/r/times", {{"created", "1/2/2024 3:5"}, {"written", "12/31/2025 23:59"}}),
        Row("/r/tool.dll", {{"FileVersion", "1.2.4.0"}, {"md5", kOther}}),
        Row("/r/kept.dll", {{"FileVersion", "1.0"}, {"CompanyName", "Ex"}, {"md5", kOther}}),
        Row("/r/new.dll", {{"ProductVersion", "2.0"}, {"SpecialBuild", "b"}}),
        Row("/r/lost", {{"md5", ""}}), Row("/r/same"),
        Row("/r/huge", {{"size", "18446744073709551615"}})},
       {},
       "0 added, 0 removed, 6 changed, 0 moved, 1 unreadable, 1 unchanged\n"
       "~ /r/huge: Size 6 -> 18446744073709551615\n"
       "~ /r/kept.dll: MD5\n"
       "! /r/lost: unreadable\n"
       "~ /r/new.dll: ProductVersion (none) -> 2.0; SpecialBuild (none) -> b\n"
       "~ /r/size: Size 6 -> 7; MD5\n"
       "~ /r/times: Creation Time 2024-01-02 03:04 -> 2024-01-02 03:05; Last Write Time "
       "2024-01-02 03:04 -> 2025-12-31 23:59\n"
       "~ /r/tool.dll: FileVersion 1.2.3.4 -> 1.2.4.0; MD5\n"},
      {"added and removed; a directory is an entry like a file",
       {Row("/r"), Row("/r/gone", {{"md5", kOther}}), Row("/r/dir", {{"size", "0"}, {"md5", ""}})},
       {Row("/r", {{"written", "1/2/2024 3:9"}}), Row("/r/come")},
       {},
       "1 added, 2 removed, 1 changed, 0 moved, 0 unchanged\n"
       "~ /r: Last Write Time 2024-01-02 03:04 -> 2024-01-02 03:09\n"
       "+ /r/come\n"
       "- /r/dir\n"
       "- /r/gone\n"},
  });
}

TEST(CompareTest, UnreadableIsNotChanged) {
  // A file that could not be read has no digest, and no version strings
  // either: that says nothing of its contents.
  CheckCases({
      {"unreadable now, readable again, each with its other differences",
       {Row("/r/explorer.exe", {{"CompanyName", "Ex"}, {"FileVersion", "1.0"}}), Row("/r/back"),
        Row("/r/log", {{"md5", ""}}), Row("/r/touched")},
       {Row("/r/explorer.exe", {{"md5", ""}}), Row("/r/back", {{"md5", ""}}), Row("/r/log"),
        Row("/r/touched", {{"md5", ""}, {"written", "2/3/2024 4:5"}})},
       {},
       "0 added, 0 removed, 0 changed, 0 moved, 3 unreadable, 1 readable again, 0 unchanged\n"
       "! /r/back: unreadable\n"
       "! /r/explorer.exe: unreadable\n"
       "! /r/log: readable again\n"
       "! /r/touched: unreadable; Last Write Time 2024-01-02 03:04 -> 2024-02-03 04:05\n"},
      {"version strings read before the read failed still count",
       {Row("/r/tool.dll", {{"FileVersion", "1.0"}, {"CompanyName", "Ex"}})},
       {Row("/r/tool.dll", {{"FileVersion", "1.1"}, {"CompanyName", "Ex"}, {"md5", ""}})},
       {},
       "0 added, 0 removed, 0 changed, 0 moved, 1 unreadable, 0 unchanged\n"
       "! /r/tool.dll: unreadable; FileVersion 1.0 -> 1.1\n"},
      {"a digest gone from an empty file or a directory (size 0) is a change",
       {Row("/r/empty", {{"size", "0"}, {"md5", "d41d8cd98f00b204e9800998ecf8427e"}})},
       {Row("/r/empty", {{"size", "0"}, {"md5", ""}})},
       {},
       "0 added, 0 removed, 1 changed, 0 moved, 0 unchanged\n"
       "~ /r/empty: MD5\n"},
  });
}

TEST(CompareTest, IgnoredFields) {
  // Each name the option takes, and what it leaves out.
  const std::string old = Row("/r/a.dll", {{"FileVersion", "1.0"}, {"CompanyName", "Ex"}});
  const std::string now = Row("/r/a.dll", {{"size", "7"},
                                           {"created", "1/2/2024 4:4"},
                                           {"written", "1/2/2024 2:4"},
                                           {"FileVersion", "1.1"},
                                           {"CompanyName", "Ex Inc."},
                                           {"md5", kOther}});
  const char* const kAll =
      "Size 6 -> 7; Creation Time 2024-01-02 03:04 -> 2024-01-02 04:04; Last Write Time "
      "2024-01-02 03:04 -> 2024-01-02 02:04; CompanyName Ex -> Ex Inc.; FileVersion 1.0 -> 1.1; "
      "MD5";
  struct Ignored {
    const char* names;
    const char* named;  // what the entry's line still names
  } const cases[] = {
      {"", kAll},
      {"creation",
       "Size 6 -> 7; Last Write Time 2024-01-02 03:04 -> 2024-01-02 02:04; CompanyName Ex -> Ex "
       "Inc.; FileVersion 1.0 -> 1.1; MD5"},
      {"write",
       "Size 6 -> 7; Creation Time 2024-01-02 03:04 -> 2024-01-02 04:04; CompanyName Ex -> Ex "
       "Inc.; FileVersion 1.0 -> 1.1; MD5"},
      {"times", "Size 6 -> 7; CompanyName Ex -> Ex Inc.; FileVersion 1.0 -> 1.1; MD5"},
      {"size",
       "Creation Time 2024-01-02 03:04 -> 2024-01-02 04:04; Last Write Time 2024-01-02 03:04 -> "
       "2024-01-02 02:04; CompanyName Ex -> Ex Inc.; FileVersion 1.0 -> 1.1; MD5"},
      {"md5",
       "Size 6 -> 7; Creation Time 2024-01-02 03:04 -> 2024-01-02 04:04; Last Write Time "
       "2024-01-02 03:04 -> 2024-01-02 02:04; CompanyName Ex -> Ex Inc.; FileVersion 1.0 -> 1.1"},
      {"versions",
       "Size 6 -> 7; Creation Time 2024-01-02 03:04 -> 2024-01-02 04:04; Last Write Time "
       "2024-01-02 03:04 -> 2024-01-02 02:04; MD5"},
      {"FileVersion",
       "Size 6 -> 7; Creation Time 2024-01-02 03:04 -> 2024-01-02 04:04; Last Write Time "
       "2024-01-02 03:04 -> 2024-01-02 02:04; CompanyName Ex -> Ex Inc.; MD5"},
      {"CompanyName,times,size,md5", "FileVersion 1.0 -> 1.1"},
      {"times,size,md5,versions", nullptr},  // only ignored differences: unchanged
  };
  for (const Ignored& c : cases) {
    uint32_t ignored = 0;
    std::string names = c.names;
    for (size_t start = 0; start < names.size();) {
      size_t comma = std::min(names.find(',', start), names.size());
      uint32_t fields = 0;
      ASSERT_TRUE(FieldsNamed(names.substr(start, comma - start), &fields)) << c.names;
      ignored |= fields;
      start = comma + 1;
    }
    std::string expected =
        c.named == nullptr ? "0 added, 0 removed, 0 changed, 0 moved, 1 unchanged\n"
                           : "0 added, 0 removed, 1 changed, 0 moved, 0 unchanged\n~ /r/a.dll: " +
                                 std::string(c.named) + "\n";
    EXPECT_EQ(expected, Compare(LinuxReport({old}), LinuxReport({now}), {}, ignored).listing)
        << c.names;
  }
  uint32_t fields = 0;
  for (const char* wrong : {"", "Times", "md", "fileversion", "access", "path"}) {
    EXPECT_FALSE(FieldsNamed(wrong, &fields)) << wrong;
  }

  // The daily uses: the same tree on two machines installed a minute
  // apart, or read in two time zones (every time an hour apart); a touch.
  std::vector<std::string> here = {Row("/r"), Row("/r/a", {{"written", "1/2/2024 3:0"}})};
  std::vector<std::string> there = {
      Row("/r", {{"created", "1/2/2024 4:5"}, {"written", "1/2/2024 4:4"}}),
      Row("/r/a", {{"created", "1/2/2024 4:5"}, {"written", "1/2/2024 4:0"}})};
  uint32_t times = 0;
  ASSERT_TRUE(FieldsNamed("times", &times));
  EXPECT_EQ("0 added, 0 removed, 0 changed, 0 moved, 2 unchanged\n",
            Compare(LinuxReport(here), LinuxReport(there), {}, times).listing);
}

TEST(CompareTest, MovesArePairedOneToOne) {
  CheckCases({
      {"same name first, then the rest in path order",
       {Row("/r/a/x.bin"), Row("/r/a/y.bin"), Row("/r/a/w.bin")},
       {Row("/r/b/y.bin"), Row("/r/b/z.bin"), Row("/r/b/v.bin")},
       {},
       "0 added, 0 removed, 0 changed, 3 moved, 0 unchanged\n"
       "> /r/a/w.bin -> /r/b/v.bin\n"
       "> /r/a/x.bin -> /r/b/z.bin\n"
       "> /r/a/y.bin -> /r/b/y.bin\n"},
      {"more removed than added of the same contents",
       {Row("/r/a"), Row("/r/b")},
       {Row("/r/c")},
       {},
       "0 added, 1 removed, 0 changed, 1 moved, 0 unchanged\n"
       "> /r/a -> /r/c\n"
       "- /r/b\n"},
      {"empty files say nothing of which file they are: never moved",
       {Row("/r/logs/old.log", {{"size", "0"}, {"md5", "d41d8cd98f00b204e9800998ecf8427e"}})},
       {Row("/r/cache/run.lock", {{"size", "0"}, {"md5", "d41d8cd98f00b204e9800998ecf8427e"}})},
       {},
       "1 added, 1 removed, 0 changed, 0 moved, 0 unchanged\n"
       "+ /r/cache/run.lock\n"
       "- /r/logs/old.log\n"},
      {"the same digest with another size, or no digest, is no move",
       {Row("/r/s1"), Row("/r/d1", {{"size", "0"}, {"md5", ""}})},
       {Row("/r/s2", {{"size", "7"}}), Row("/r/d2", {{"size", "0"}, {"md5", ""}})},
       {},
       "2 added, 2 removed, 0 changed, 0 moved, 0 unchanged\n"
       "- /r/d1\n"
       "+ /r/d2\n"
       "- /r/s1\n"
       "+ /r/s2\n"},
  });
}

TEST(CompareTest, PathsAndRoots) {
  CheckCases({
      {"a path listed again is one entry, its first row counts",
       {Row("/r", {{"md5", ""}}), Row("/r", {{"md5", ""}, {"written", "9/9/2024 9:9"}}),
        Row("/r", {{"md5", ""}})},
       {Row("/r", {{"md5", ""}}), Row("/r", {{"md5", ""}})},
       {},
       "0 added, 0 removed, 0 changed, 0 moved, 1 unchanged\n"},
      {"a path without a separator is a bare name: never matched, each row apart",
       {Row("a"), Row("/a")},
       {Row("a", {{"size", "7"}}), Row("b"), Row("/a"), Row("b")},
       {},
       "0 added, 0 removed, 0 changed, 0 moved, 1 unchanged, 4 not comparable\n"
       "? a: no full path, not compared (old report, line 2)\n"
       "? a: no full path, not compared (new report, line 2)\n"
       "? b: no full path, not compared (new report, line 3)\n"
       "? b: no full path, not compared (new report, line 5)\n"},
      {"roots: the rest of each path is matched; outside entries are counted",
       {Row("/old"), Row("/old/app"), Row("/old/app/x"), Row("/old/apple/y"), Row("/old/app/z")},
       {Row("/new"), Row("/new/app"), Row("/new/app/x", {{"size", "5"}}), Row("/new/app/y/z")},
       {"/old/app/", "/new/app"},
       "0 added, 0 removed, 1 changed, 1 moved, 1 unchanged; outside the roots: 2 old, 1 new\n"
       "~ /new/app/x: Size 6 -> 5\n"
       "> /old/app/z -> /new/app/y/z\n"},
  });
}

TEST(CompareTest, KeyOrder) {
  Outcome outcome =
      Compare(LinuxReport({}), LinuxReport({Row("/r/a.txt"), Row("/r/a b"), Row("/r/a/x"),
                                            Row("/r/a"), Row("/r/A"), Row("/r/a\nb")}));
  EXPECT_EQ(
      "6 added, 0 removed, 0 changed, 0 moved, 0 unchanged\n"
      "+ /r/A\n+ /r/a\n+ /r/a/x\n+ /r/a?b\n+ /r/a b\n+ /r/a.txt\n",
      outcome.listing);

  // Old and new keys together, in directories that lie in one another,
  // folded as Windows compares them.
  auto row = [](const char* path) { return Row(path, {{"md5", ""}}); };
  EXPECT_EQ(
      "3 added, 2 removed, 0 changed, 0 moved, 0 unchanged\n"
      "+ c:\\r\\a\\x\n- C:\\R\\b\\y\n+ c:\\r\\B\\z\n- C:\\R\\B.txt\n+ c:\\r\\bz\n",
      Compare(WindowsReport({row("C:\\R\\b\\y"), row("C:\\R\\B.txt")}),
              WindowsReport({row("c:\\r\\bz"), row("c:\\r\\B\\z"), row("c:\\r\\a\\x")}))
          .listing);
}

TEST(CompareTest, WindowsReports) {
  // Text in code page 1252, CR LF line ends, and a line break inside a
  // value written as CR LF too: read as the Linux build's UTF-8 and LF.
  std::vector<std::string> rows = {Row("/srv/app/Café.txt", {{"Comments", "a\nb, c"}})};
  Outcome same = Compare(LinuxReport(rows), WindowsReport(rows));
  EXPECT_EQ("0 added, 0 removed, 0 changed, 0 moved, 1 unchanged\n", same.listing);

  // Paths of a Windows report are matched as Windows does: letter case
  // (of the code page's letters) and the kind of separator aside.
  // Ä and ä share their first UTF-8 byte, and differ in the second.
  std::vector<std::string> before = {Row("C:\\App\\Tool.EXE"), Row("C:\\App\\ÉTÉ\\Œuvre.txt"),
                                     Row("C:\\App\\ß.txt"), Row("C:\\App\\Äb.txt"),
                                     Row("C:\\Program Files\\ABCDEFGHIJKLMNOPQRSTUVWXYZ.@[`{")};
  std::vector<std::string> after = {Row("c:\\app\\tool.exe"), Row("c:/app/été/œuvre.txt"),
                                    Row("C:\\App\\SS.txt", {{"md5", kOther}}),
                                    Row("C:\\App\\äb.txt"),
                                    Row("c:/program files/abcdefghijklmnopqrstuvwxyz.@[`{")};
  EXPECT_EQ(
      "1 added, 1 removed, 0 changed, 0 moved, 4 unchanged\n"
      "+ C:\\App\\SS.txt\n"
      "- C:\\App\\ß.txt\n",
      Compare(WindowsReport(before), WindowsReport(after)).listing);

  // A copy of a Linux tree on Windows, matched under the roots.
  EXPECT_EQ(
      "0 added, 0 removed, 1 changed, 0 moved, 1 unchanged; outside the roots: 0 old, 0 new\n"
      "~ D:\\Copy\\Sub\\b.dll: Size 6 -> 8\n",
      Compare(LinuxReport({Row("/srv/app/sub/A.dll"), Row("/srv/app/sub/b.dll")}),
              WindowsReport(
                  {Row("D:\\Copy\\Sub\\a.DLL"), Row("D:\\Copy\\Sub\\b.dll", {{"size", "8"}})}),
              {"/srv/app", "D:\\Copy\\"})
          .listing);
}

}  // namespace

namespace {

TEST(CompareTest, CodePage1252) {
  // Each byte's character, and back.
  std::string all, utf8, back;
  for (int byte = 0; byte < 256; byte++) all += static_cast<char>(byte);
  AppendUtf8OfCp1252(all, &utf8);
  AppendCp1252OfUtf8(utf8, &back);
  EXPECT_EQ(all, back);
  const std::pair<std::string, std::string> kPairs[] = {
      {"\xE9", "é"}, {"\x80", "€"}, {"\x9F", "Ÿ"}, {"\x8A\x9A", "Šš"}, {"\x81", "\xC2\x81"}};
  for (const auto& [cp1252, text] : kPairs) {
    std::string converted;
    AppendUtf8OfCp1252(cp1252, &converted);
    EXPECT_EQ(text, converted);
  }
  // What the code page lacks is '?'; bytes of no UTF-8 sequence stay.
  std::string lacking;
  AppendCp1252OfUtf8("Zoë 𝄞 Ω \xFF\xC3", &lacking);
  EXPECT_EQ("Zo\xEB ? ? \xFF\xC3", lacking);
}

TEST(CompareTest, ReportsLongerThanTheReadBuffer) {
  // The reader takes 64 KiB at a time.  Rows with a line break inside a
  // value run across the pieces; in the Windows form one row's CR LF is cut
  // right between its CR and its LF at the end of the first piece; one
  // value of 1.5 MiB is longer than a piece.
  const size_t kPiece = 1 << 16;
  std::vector<std::string> rows;
  size_t windowsLength = 0;  // of the rows so far in the Windows form
  auto add = [&](const std::string& row) {
    rows.push_back(row);
    windowsLength += row.size();
    for (char c : row) windowsLength += c == '\n';
  };
  while (windowsLength < kPiece - 400) {
    add(Row("/r/" + std::to_string(rows.size()), {{"Comments", "line\nbreak"}}));
  }
  size_t padLength = Row("/r/pad").size() + 1;
  add(Row("/r/pad" + std::string(kPiece - windowsLength - padLength, 'x')));
  ASSERT_EQ(kPiece, windowsLength);
  for (int i = 0; i < 2000; i++) add(Row("/r/more" + std::to_string(i), {{"Comments", "a\nb"}}));
  add(Row("/r/long", {{"Comments", std::string(3 << 19, 'c') + "\n"}}));
  std::vector<std::string> changed = rows;
  add(Row("/r/last"));
  changed.push_back(Row("/r/last", {{"size", "7"}}));

  EXPECT_EQ("0 added, 0 removed, 1 changed, 0 moved, " + std::to_string(rows.size() - 1) +
                " unchanged\n~ /r/last: Size 6 -> 7\n",
            Compare(LinuxReport(rows), WindowsReport(changed)).listing);
}

}  // namespace

namespace {

TEST(CompareTest, ALinuxReportWithCrLfLineEnds) {
  // A report of the Linux build whose line ends were made CR LF (by git or
  // an editor) is still UTF-8: read so, not as code page 1252.
  std::vector<std::string> rows = {Row("/srv/app"), Row("/srv/app/Café"),
                                   Row("/srv/app/Café/notes.txt", {{"Comments", "© 2024"}})};
  std::string crlf;
  for (char c : LinuxReport(rows)) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ("0 added, 0 removed, 0 changed, 0 moved, 3 unchanged\n",
            Compare(LinuxReport(rows), crlf).listing);
  // The Windows build's own report, code page 1252 in the same places, is
  // converted as before.
  EXPECT_EQ("0 added, 0 removed, 0 changed, 0 moved, 3 unchanged\n",
            Compare(LinuxReport(rows), WindowsReport(rows)).listing);
}

// Reads the rows of report with the longest row set to longestRow; the
// paths of the rows taken, then the message, if any.
std::string ReadBounded(const std::string& report, size_t longestRow) {
  FILE* file = fmemopen(const_cast<char*>(report.data()), report.size(), "rb");
  ReportBuild build = ReportBuild::kLinux;
  std::string error, taken;
  if (ReadReportHeader(file, "r.csv", &build, &error)) {
    ReadReportRows(
        file, "r.csv", build, longestRow,
        [&taken](const ReportRow& row, std::string*) {
          taken += std::string(row.field[kPathColumn].substr(0, 6)) + " ";
          return true;
        },
        &error);
  }
  fclose(file);
  return taken + error;
}

TEST(CompareTest, ARowLongerThanTheBound) {
  // Rows of the bound's length are taken, one byte longer refused, by the
  // row's bytes without its line end in either form, inside a quoted value
  // or not, at the end of the file without a line end too.
  const std::string atBound = Row("/r/abc", {{"Comments", "x\ny"}});
  const size_t bound = atBound.size() - 1;
  const std::string longer = Row("/r/abcd", {{"Comments", "x\ny"}});
  const std::string longerQuoted = Row("/r/abc", {{"Comments", "x\nyz"}});
  struct Bounded {
    const char* name;
    std::vector<std::string> rows;
    const char* outcome;
  } const cases[] = {
      {"at the bound", {atBound, atBound}, "/r/abc /r/abc "},
      {"one byte longer", {atBound, longer}, "/r/abc r.csv:4: row longer than 113 bytes"},
      {"one byte longer, in a quoted value",
       {atBound, longerQuoted},
       "/r/abc r.csv:4: row longer than 113 bytes"},
  };
  ASSERT_EQ(113u, bound);
  for (const Bounded& c : cases) {
    EXPECT_EQ(c.outcome, ReadBounded(LinuxReport(c.rows), bound)) << c.name;
    EXPECT_EQ(c.outcome, ReadBounded(WindowsReport(c.rows), bound)) << c.name << ", CR LF";
    // The last row without its line end.
    std::string cut = LinuxReport(c.rows);
    cut.pop_back();
    EXPECT_EQ(c.outcome, ReadBounded(cut, bound)) << c.name << ", no line end";
  }

  // A row far longer than the read buffer, never ended: refused once the
  // bound is passed, not read whole.
  std::string endless = std::string(kHeader) + "\"" + std::string(size_t{4} << 20, 'x');
  EXPECT_EQ("r.csv:2: row longer than 65536 bytes", ReadBounded(endless, 65536));
  EXPECT_EQ("r.csv:2: row longer than 65536 bytes",
            ReadBounded(std::string(kHeader) + std::string(size_t{4} << 20, 'x'), 65536));
}

}  // namespace

namespace {

// The roots suggested for two reports (their text), or "none".
std::string Suggested(const std::string& oldReport, const std::string& newReport) {
  FILE* oldFile = fmemopen(const_cast<char*>(oldReport.data()), oldReport.size(), "rb");
  FILE* newFile = fmemopen(const_cast<char*>(newReport.data()), newReport.size(), "rb");
  Comparison comparison;
  std::string error, roots[2];
  bool compared = CompareReports(oldFile, "old.csv", newFile, "new.csv", nullptr, 0,
                                 HashSecret{1, 2}, &comparison, &error);
  fclose(oldFile);
  fclose(newFile);
  if (!compared) return error;
  if (!SuggestRoots(comparison, roots)) return "none";
  return roots[0] + " | " + roots[1];
}

TEST(CompareTest, RootsSuggested) {
  auto files = [](const std::string& top) {
    std::vector<std::string> rows;
    for (int i = 0; i < 20; i++) {
      std::string digest = std::string(kHello).substr(0, 30) + std::to_string(10 + i);
      rows.push_back(Row(top + "app/f" + std::to_string(i), {{"md5", digest}}));
    }
    return rows;
  };
  std::vector<std::string> withMatch = files("/srv/m1/");
  withMatch.push_back(Row("/same/a"));
  withMatch.push_back(Row("/same/b"));
  std::vector<std::string> withMatchToo = files("/mnt/m2/");
  withMatchToo.push_back(Row("/same/a"));
  withMatchToo.push_back(Row("/same/b"));
  struct Suggestion {
    const char* name;
    std::string oldReport, newReport;
    const char* roots;
  } const cases[] = {
      {"a copy elsewhere", LinuxReport(files("/srv/m1/")), LinuxReport(files("/mnt/m2/")),
       "/srv/m1 | /mnt/m2"},
      {"a copy at the top", LinuxReport(files("/srv/")), LinuxReport(files("/")), "/srv | /"},
      {"to another build, names folded", LinuxReport(files("/srv/inventory/")),
       WindowsReport(files("C:\\INVENTORY\\")), "/srv | C:\\"},
      {"two in ten match by path: not almost nothing", LinuxReport(withMatch),
       LinuxReport(withMatchToo), "none"},
      {"a few moves among many files", LinuxReport(files("/srv/m1/")), LinuxReport([&] {
         std::vector<std::string> rows = files("/srv/m1/");
         rows[0] = Row("/srv/m1/app/moved/f0", {{"md5", std::string(kHello).substr(0, 30) + "10"}});
         return rows;
       }()),
       "none"},
  };
  for (const Suggestion& c : cases) {
    EXPECT_EQ(c.roots, Suggested(c.oldReport, c.newReport)) << c.name;
  }
}

TEST(CompareTest, FoldedKeysHashAlikeEightBytesAtATime) {
  // Eight ASCII bytes in a row are hashed as one word of their units: two
  // such keys have the same hash exactly when they are the same key, for
  // every pair of ASCII bytes at a word's first and last place, between a
  // Windows report and either build's.
  for (bool oldWindows : {false, true}) {
    KeyRules rules = MakeKeyRules(oldWindows, true, nullptr, HashSecret{3, 4});
    for (size_t place : {size_t{0}, size_t{7}}) {
      for (int a = 0; a < 0x80; a++) {
        for (int b = 0; b < 0x80; b++) {
          std::string textA = "abcdefgh.txt", textB = textA;
          textA[place] = static_cast<char>(a);
          textB[place] = static_cast<char>(b);
          Key keyA{textA, {}, kOld}, keyB{textB, {}, kNew};
          bool same = SameKey(keyA, keyB, rules);
          EXPECT_EQ(same, HashKey(textA, kOld, rules) == HashKey(textB, kNew, rules))
              << "bytes " << a << " and " << b << " at " << place << ", old from Windows "
              << oldWindows;
        }
      }
    }
  }
}

}  // namespace
