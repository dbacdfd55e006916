// filetally-compare run as a program: on two real inventories that
// filetally took before and after a scripted change, on the same pair in
// the other build's form, on identical reports, on malformed reports and
// on wrong argument lists.  With FILETALLY_TARGET=windows both programs
// are the Windows builds (FILETALLY_TOOL, FILETALLY_COMPARE_TOOL; see
// tests/target.h): their reports and output are in code page 1252 with
// CR LF, their paths under drive Z:.

#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "format/code_page.h"
#include "tests/target.h"
#include "tests/test_util.h"

namespace {

// 2024-03-14 09:05 UTC: every entry of the tree carries it, so that only
// what the script changes differs.
const long long kTime = 1710407100;

std::string CompareToolPath() {
  const char* tool = getenv("FILETALLY_COMPARE_TOOL");
  return tool != nullptr && tool[0] != '\0' ? tool : FILETALLY_COMPARE_BINARY;
}

std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Runs filetally-compare with args in directory cwd.
ToolRun RunCompare(const std::vector<std::string>& args, const std::string& cwd) {
  std::string command = "cd " + Quoted(cwd) + " && " + Quoted(CompareToolPath());
  for (const std::string& arg : args) command += " " + Quoted(arg);
  std::string out = cwd + "/.compare.out", err = cwd + "/.compare.err";
  command += " <" + Quoted("/dev/null") + " >" + Quoted(out) + " 2>" + Quoted(err);
  int status = system(command.c_str());
  ToolRun run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(out), ReadFile(err)};
  remove(out.c_str());
  remove(err.c_str());
  return run;
}

const char kUsage[] =
    "usage: filetally-compare [--roots OLD_ROOT NEW_ROOT] [--ignore FIELD,...] [--csv DIFF.csv]\n"
    "                         OLD.csv NEW.csv\n";

const char kHeader[] =
    "Filename:, Size:, Creation Time:, Last Access Time:, Last Write Time:, Company Name:, File "
    "Description:, File Version:, Internal Name:, Legal Copyright:, Original File Name:, Product "
    "Name:, Product Version:, Comments:, Legal Trademark:, Private Build:, Special Build:, MD5 "
    "Hash:\n";
const char kRow[] =
    "/r/a, 6, 1/2/2024 3:4, 1/2/2024 3:4, 1/2/2024 3:4, , , , , , , , , , , , , "
    "b1946ac92492d2347c6235b4d2611184\n";

class CompareRunTest : public TempDirTest {
 protected:
  // The tree before the change; every time set to kTime.
  void MakeTree() {
    MakeDirs(Path("t/bin"));
    MakeDirs(Path("t/sub"));
    MakeDirs(Path("out"));
    WriteFile(Path("t/a.txt"), "hello\n");
    WriteFile(Path("t/café.txt"), "bonjour\n");
    WriteFile(Path("t/gone.txt"), "gone\n");
    WriteFile(Path("t/rw.txt"), "v1\n");
    WriteFile(Path("t/mv.bin"), "move me\n");
    WriteFile(Path("t/bin/tool.exe"),
              ReadFile(SourcePath("tests/fixtures/version/both_tables.exe")));
  }

  // The change: a file added, one removed, one rewritten in place, one
  // moved, and a PE file replaced by another version (in place, so that its
  // creation time stays).
  void ChangeTree() {
    WriteFile(Path("t/new.txt"), "new\n");
    ASSERT_EQ(0, remove(Path("t/gone.txt").c_str()));
    WriteFile(Path("t/rw.txt"), "v2 longer\n");
    ASSERT_EQ(0, rename(Path("t/mv.bin").c_str(), Path("t/sub/moved.bin").c_str()));
    WriteFile(Path("t/bin/tool.exe"),
              ReadFile(SourcePath("tests/fixtures/version/missing_keys.exe")));
  }

  void SetAllTimes() {
    for (const char* entry :
         {"", "/t", "/t/bin", "/t/sub", "/t/a.txt", "/t/café.txt", "/t/gone.txt", "/t/rw.txt",
          "/t/mv.bin", "/t/new.txt", "/t/sub/moved.bin", "/t/bin/tool.exe"}) {
      std::string path = dir_ + entry;
      if (access(path.c_str(), F_OK) == 0) SetTimes(path, kTime, kTime);
    }
  }

  // Inventories the tree with the build under test into out/<name>.csv.
  void TakeInventory(const std::string& name) {
    SetAllTimes();
    ToolRun run = RunTool({"t", "*.*", "out/" + name + ".txt", "out/" + name + ".csv"}, dir_);
    ASSERT_EQ(0, run.status) << run.output;
  }

  // The listing the change gives, in the Linux build's form, with each
  // path p of the tree written shown(p).
  template <typename Fn>
  std::string ExpectedListing(Fn shown) {
    std::string t = dir_ + "/t";
    return "1 added, 1 removed, 2 changed, 1 moved, 6 unchanged\n"
           "~ " +
           shown(t + "/bin/tool.exe") +
           ": Size 3072 -> 2560; CompanyName Right Table Inc. -> Sparse Corp.; FileVersion 2.0 "
           "(E4) -> 4.0; ProductName From E4 -> Sparse; SpecialBuild (none) -> last key only; "
           "MD5\n"
           "- " +
           shown(t + "/gone.txt") + "\n" + "> " + shown(t + "/mv.bin") + " -> " +
           shown(t + "/sub/moved.bin") + "\n" + "+ " + shown(t + "/new.txt") + "\n" + "~ " +
           shown(t + "/rw.txt") + ": Size 3 -> 10; MD5\n";
  }
};

// A report of the build under test in the other build's form: each row's
// path (the rows of this tree start with it) moved between "/x/y" and
// "Z:\x\y", the text between UTF-8 and code page 1252, the line ends
// between LF and CR LF.
std::string OtherForm(const std::string& report) {
  std::string converted;
  if (WindowsBuild()) {
    std::string text;
    for (size_t i = 0; i < report.size(); i++) {
      if (report[i] == '\r' && i + 1 < report.size() && report[i + 1] == '\n') continue;
      text += report[i];
    }
    AppendUtf8OfCp1252(text, &converted);
  } else {
    AppendCp1252OfUtf8(report, &converted);
  }
  std::string out;
  size_t line = 0;
  while (line < converted.size()) {
    size_t end = converted.find('\n', line);
    end = end == std::string::npos ? converted.size() : end + 1;
    std::string text = converted.substr(line, end - line);
    size_t pathEnd = text.find(", ");
    if (pathEnd != std::string::npos && (text[0] == '/' || text.compare(0, 3, "Z:\\") == 0)) {
      std::string path = text.substr(0, pathEnd);
      if (WindowsBuild()) {
        path = LinuxPathOf(path);
      } else {
        path.insert(0, "Z:");
        for (char& c : path) c = c == '/' ? '\\' : c;
      }
      text.replace(0, pathEnd, path);
    }
    if (!WindowsBuild() && !text.empty() && text.back() == '\n') text.insert(text.size() - 1, "\r");
    out += text;
    line = end;
  }
  return out;
}

TEST_F(CompareRunTest, InventoriesBeforeAndAfterAChange) {
  MakeTree();
  TakeInventory("old");
  ChangeTree();
  TakeInventory("new");

  ToolRun run = RunCompare({"--csv", "out/diff.csv", "out/old.csv", "out/new.csv"}, dir_);
  EXPECT_EQ(1, run.status) << run.errors;
  EXPECT_EQ("", run.errors);
  EXPECT_EQ(ShownLines(ShownText(ExpectedListing(ShownPath))), run.output);

  std::string t = dir_ + "/t";
  // One row per field that differs, the values as the reports write them.
  std::string tool = "changed, " + ShownPath(t + "/bin/tool.exe") + ", ";
  std::string rw = "changed, " + ShownPath(t + "/rw.txt") + ", ";
  std::string csv =
      "Change:, Path:, Field:, Old:, New:\n" + tool + "Size, 3072, 2560\n" + tool +
      "CompanyName, Right Table Inc., Sparse Corp.\n" + tool + "FileVersion, 2.0 (E4), 4.0\n" +
      tool + "ProductName, From E4, Sparse\n" + tool + "SpecialBuild, , last key only\n" + tool +
      "MD5, 73b6869f9cb46ffdf7b1357b7e2767c4, 9b48e291f74063a5664f5163e07590e1\n" + "removed, " +
      ShownPath(t + "/gone.txt") + ", , , \n" + "moved, " + ShownPath(t + "/sub/moved.bin") +
      ", Path, " + ShownPath(t + "/mv.bin") + ", " + ShownPath(t + "/sub/moved.bin") + "\n" +
      "added, " + ShownPath(t + "/new.txt") + ", , , \n" + rw + "Size, 3, 10\n" + rw +
      "MD5, 4f98f59e877ecb84ff75ef0fab45bac5, 6737886bdde989dfb667e86134b68b3d\n";
  EXPECT_EQ(ShownLines(ShownText(csv)), ReadFile(Path("out/diff.csv")));

  // The same pair in the other build's form gives the same result, with
  // the paths in that form.
  WriteFile(Path("out/old-other.csv"), OtherForm(ReadFile(Path("out/old.csv"))));
  WriteFile(Path("out/new-other.csv"), OtherForm(ReadFile(Path("out/new.csv"))));
  run = RunCompare({"out/old-other.csv", "out/new-other.csv"}, dir_);
  EXPECT_EQ(1, run.status) << run.errors;
  auto otherPath = [](const std::string& linuxPath) {
    if (WindowsBuild()) return linuxPath;
    std::string path = "Z:" + linuxPath;
    for (char& c : path) c = c == '/' ? '\\' : c;
    return path;
  };
  EXPECT_EQ(ShownLines(ShownText(ExpectedListing(otherPath))), run.output);

  // And either form against the other, matched under the tree's root.
  run =
      RunCompare({"--roots", ShownPath(t), otherPath(t), "out/old.csv", "out/new-other.csv"}, dir_);
  EXPECT_EQ(1, run.status) << run.errors;
  EXPECT_EQ(ShownLines(ShownText("1 added, 1 removed, 2 changed, 1 moved, 5 unchanged; outside "
                                 "the roots: 1 old, 1 new\n")),
            run.output.substr(0, run.output.find('\n') + 1));
}

TEST_F(CompareRunTest, IdenticalReports) {
  MakeTree();
  TakeInventory("old");
  TakeInventory("new");
  ToolRun run = RunCompare({"out/old.csv", "out/new.csv"}, dir_);
  EXPECT_EQ(0, run.status) << run.errors;
  EXPECT_EQ(ShownLines("0 added, 0 removed, 0 changed, 0 moved, 10 unchanged\n"), run.output);
  run = RunCompare({"out/old.csv", "out/old.csv"}, dir_);
  EXPECT_EQ(0, run.status) << run.errors;
}

TEST_F(CompareRunTest, MalformedReports) {
  const std::string header = kHeader, row = kRow;
  struct Case {
    const char* name;
    std::string report;
    const char* message;
  };
  const Case cases[] = {
      {"empty file", "", "bad.csv:1: expected the header of a CSV report, found an empty file"},
      {"wrong header", "Filename, Size\n" + row,
       "bad.csv:1: expected the header of a CSV report (\"Filename:, Size:, ...\")"},
      {"a text report", "Filename: /r/a\nSize: 6 bytes\n",
       "bad.csv:1: expected the header of a CSV report (\"Filename:, Size:, ...\")"},
      {"short row", header + row + row.substr(0, row.find(", 6")) + "\n",
       "bad.csv:3: expected 18 fields, found 1"},
      {"a field too many", header + row + "/r/b, 6" + row.substr(row.find(", 6")),
       "bad.csv:3: expected 18 fields, found 19"},
      {"unterminated quote, after a quoted line break",
       header + "\"/r/a\nb\"" + row.substr(row.find(", 6")) + "\"/r/c, 6, 1/2/2024 3:4\n",
       "bad.csv:4: a quoted field is not closed (its quote opens this line)"},
      {"a quote inside an unquoted field", header + "/r/a\"b" + row.substr(row.find(", 6")),
       "bad.csv:2: a double quote inside an unquoted field"},
      {"text after a closing quote", header + "\"/r/a\"b" + row.substr(row.find(", 6")),
       "bad.csv:2: text after the closing quote of a field"},
      {"a size that is not a number", header + "/r/a, 6x" + row.substr(row.find(", 6") + 3),
       "bad.csv:2: Size: is not a size in bytes: '6x'"},
      {"a size past 64 bits",
       header + "/r/a, 18446744073709551616" + row.substr(row.find(", 6") + 3),
       "bad.csv:2: Size: is not a size in bytes: '18446744073709551616'"},
      {"a time in another form", header + "/r/a, 6, 2024-01-02" + row.substr(row.find(", 1/") + 14),
       "bad.csv:2: Creation Time: is not a time (month/day/year hour:minute): '2024-01-02'"},
      {"a digest in capitals",
       header + row.substr(0, row.size() - 33) + "B1946AC92492D2347C6235B4D2611184\n",
       "bad.csv:2: MD5 Hash: is not an MD5 digest (32 lowercase hex digits): "
       "'B1946AC92492D2347C6235B4D2611184'"},
  };
  WriteFile(Path("good.csv"), kHeader + row);
  for (const Case& c : cases) {
    WriteFile(Path("bad.csv"), c.report);
    for (bool badIsNew : {false, true}) {
      ToolRun run = RunCompare(badIsNew ? std::vector<std::string>{"good.csv", "bad.csv"}
                                        : std::vector<std::string>{"bad.csv", "good.csv"},
                               dir_);
      EXPECT_EQ(2, run.status) << c.name;
      EXPECT_EQ("", run.output) << c.name;
      EXPECT_EQ(ShownLines(std::string(c.message) + "\n"), run.errors) << c.name;
    }
  }

  // A Windows report counts its lines by CR LF.
  std::string windows = std::string(kHeader) + row + "\"/r/b\nc\", 6\n";
  std::string crlf;
  for (char ch : windows) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  WriteFile(Path("bad.csv"), crlf);
  ToolRun run = RunCompare({"good.csv", "bad.csv"}, dir_);
  EXPECT_EQ(2, run.status);
  EXPECT_EQ(ShownLines("bad.csv:3: expected 18 fields, found 2\n"), run.errors);

  run = RunCompare({"good.csv", "missing.csv"}, dir_);
  EXPECT_EQ(2, run.status);
  EXPECT_EQ(ShownLines("missing.csv: can't be opened: No such file or directory\n"), run.errors);
}

TEST_F(CompareRunTest, WrongArgumentLists) {
  WriteFile(Path("a.csv"), std::string(kHeader) + kRow);
  const std::vector<std::vector<std::string>> lists = {
      {},
      {"a.csv"},
      {"a.csv", "a.csv", "a.csv"},
      {"--roots", "/r", "a.csv", "a.csv"},
      {"--csv", "d.csv", "--csv", "e.csv", "a.csv", "a.csv"},
      {"--context", "a.csv", "a.csv"},
      {"a.csv", "a.csv", "--csv"},
  };
  for (const auto& args : lists) {
    ToolRun run = RunCompare(args, dir_);
    EXPECT_EQ(2, run.status) << args.size();
    EXPECT_EQ("", run.output);
    EXPECT_EQ(ShownLines(kUsage), run.errors);
  }
  // "--" ends the options: a report may be named like one.
  WriteFile(Path("--csv"), std::string(kHeader) + kRow);
  ToolRun run = RunCompare({"--", "--csv", "a.csv"}, dir_);
  EXPECT_EQ(0, run.status) << run.errors;
}

}  // namespace
