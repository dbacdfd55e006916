// filetally-compare's reading and matching, called in this process on small
// reports written for each case: which entries match, how each difference
// is classed and named, and what the reader takes from either build's
// form.  compare_run_test.cc runs the program itself on real inventories.

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "compare/comparison.h"
#include "compare/diff_output.h"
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

// Compares two reports (their text) and returns the listing.
Outcome Compare(const std::string& oldReport, const std::string& newReport,
                const std::vector<std::string>& roots = {}) {
  FILE* oldFile = fmemopen(const_cast<char*>(oldReport.data()), oldReport.size(), "rb");
  FILE* newFile = fmemopen(const_cast<char*>(newReport.data()), newReport.size(), "rb");
  Comparison comparison;
  std::string error;
  bool compared =
      CompareReports(oldFile, "old.csv", newFile, "new.csv", roots.empty() ? nullptr : roots.data(),
                     0, HashSecret{1, 2}, &comparison, &error);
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
