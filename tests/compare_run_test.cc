// filetally-compare run as a program: on two real inventories that
// filetally took before and after a scripted change, on the same pair in
// the other build's form, on identical reports, on malformed reports and
// on wrong argument lists.  With FILETALLY_TARGET=windows both programs
// are the Windows builds (FILETALLY_TOOL, FILETALLY_COMPARE_TOOL; see
// tests/target.h): their reports and output are in code page 1252 with
// CR LF, their paths under drive Z:.

#include <sys/wait.h>
#include <unistd.h>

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
const char kHello[] = "b1946ac92492d2347c6235b4d2611184";
const char kOther[] = "7720d86e3e282ffd4420f58ef736f620";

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

// A row of the Linux build for path: a file of 6 bytes, every time
// 1/2/2024 3:4, the digest of "hello\n" or digest.
std::string RowOf(const std::string& path, const std::string& digest = kHello) {
  return path + ", 6, 1/2/2024 3:4, 1/2/2024 3:4, 1/2/2024 3:4, , , , , , , , , , , , , " + digest +
         "\n";
}

// A directory's row: size 0, no digest.
std::string DirectoryRow(const std::string& path) {
  return path + ", 0, 1/2/2024 3:4, 1/2/2024 3:4, 1/2/2024 3:4, , , , , , , , , , , , , \n";
}

// What an auditor runs into: a root that leaves a report outside, a CSV
// file named as a report, rows without a full path, a tree copied
// elsewhere and compared without roots.
TEST_F(CompareRunTest, NoFalsePassAndNoEvidenceOverwritten) {
  WriteFile(Path("old.csv"), kHeader + RowOf("/m1") + RowOf("/m1/app") + RowOf("/m1/app/x"));
  WriteFile(Path("new.csv"),
            kHeader + RowOf("/m1") + RowOf("/m1/app") + RowOf("/m1/app/x", kOther));
  struct Refused {
    std::vector<std::string> args;
    const char* message;
  } const refused[] = {
      {{"--roots", "/m1/ap", "/m1/app", "old.csv", "new.csv"},
       "no entry of old.csv lies under /m1/ap"},
      {{"--roots", "m1/app", "m1/app", "old.csv", "new.csv"},
       "no entry of old.csv lies under m1/app"},
      {{"--roots", "/m1/app", "/m2/app/", "old.csv", "new.csv"},
       "no entry of new.csv lies under /m2/app/"},
  };
  for (const Refused& c : refused) {
    ToolRun run = RunCompare(c.args, dir_);
    EXPECT_EQ(2, run.status) << c.message;
    EXPECT_EQ("", run.output) << c.message;
    EXPECT_EQ(ShownLines(std::string(c.message) + "\n"), run.errors);
  }
  // A root with or without its trailing separator.
  for (const char* root : {"/m1/app", "/m1/app/"}) {
    ToolRun run = RunCompare({"--roots", root, root, "old.csv", "new.csv"}, dir_);
    EXPECT_EQ(1, run.status) << root << run.errors;
    EXPECT_EQ(ShownLines("0 added, 0 removed, 1 changed, 0 moved, 1 unchanged; outside the roots: "
                         "1 old, 1 new\n~ /m1/app/x: MD5\n"),
              run.output)
        << root;
  }

  // The CSV file of differences never replaces a report, by whatever name.
  const std::string newReport = ReadFile(Path("new.csv"));
  ASSERT_EQ(0, link(Path("new.csv").c_str(), Path("hard.csv").c_str()));
  ASSERT_EQ(0, symlink("new.csv", Path("soft.csv").c_str()));
  for (const char* csv : {"new.csv", "./old.csv", "hard.csv", "soft.csv"}) {
    ToolRun run = RunCompare({"--csv", csv, "old.csv", "new.csv"}, dir_);
    EXPECT_EQ(2, run.status) << csv;
    EXPECT_EQ("", run.output) << csv;
    EXPECT_NE(std::string::npos, run.errors.find("the differences are not written over it"))
        << run.errors;
    EXPECT_EQ(newReport, ReadFile(Path("new.csv"))) << csv;
  }

  // Rows without a full path are never one entry: two such rows of one
  // name, one changed, give status 1.
  WriteFile(Path("bare-old.csv"), kHeader + RowOf("/r") + RowOf("a.txt") + RowOf("a.txt"));
  WriteFile(Path("bare-new.csv"), kHeader + RowOf("/r") + RowOf("a.txt") + RowOf("a.txt", kOther));
  ToolRun run = RunCompare({"bare-old.csv", "bare-new.csv"}, dir_);
  EXPECT_EQ(1, run.status) << run.errors;
  EXPECT_EQ(ShownLines("0 added, 0 removed, 0 changed, 0 moved, 1 unchanged, 4 not comparable\n"
                       "? a.txt: no full path, not compared (old report, line 3)\n"
                       "? a.txt: no full path, not compared (old report, line 4)\n"
                       "? a.txt: no full path, not compared (new report, line 3)\n"
                       "? a.txt: no full path, not compared (new report, line 4)\n"),
            run.output);
}

TEST_F(CompareRunTest, AHintWhenTheRootsAreMissing) {
  // A tree copied to another place, compared by full paths: nothing
  // matches by path, every file by its contents.
  std::string copied[2];
  for (int side = 0; side < 2; side++) {
    std::string top = side == 0 ? "/srv/m1/app" : "/mnt/backup app/app";
    copied[side] = kHeader + DirectoryRow(top) + DirectoryRow(top + "/bin") +
                   RowOf(top + "/bin/a.dll", "0cc175b9c0f1b6a831c399e269772661") +
                   RowOf(top + "/bin/b.dll", "92eb5ffee6ae2fec3ad71c777531578f") +
                   RowOf(top + "/c.txt", "4a8a08f09d37b73795649038408b5f33");
  }
  WriteFile(Path("old.csv"), copied[0]);
  WriteFile(Path("new.csv"), copied[1]);
  ToolRun run = RunCompare({"old.csv", "new.csv"}, dir_);
  EXPECT_EQ(1, run.status);
  EXPECT_EQ(ShownLines("filetally-compare: almost no entry matches by path, but 3 match by "
                       "contents (moved): if the reports are of one tree in two places, try "
                       "--roots /srv/m1 \"/mnt/backup app\"\n"),
            run.errors);
  // Listed all the same, as asked.
  EXPECT_EQ(0u, run.output.find(ShownLines("2 added, 2 removed, 0 changed, 3 moved, 0 unchanged")))
      << run.output;
  // With the roots, no hint.
  run = RunCompare({"--roots", "/srv/m1", "/mnt/backup app", "old.csv", "new.csv"}, dir_);
  EXPECT_EQ(0, run.status) << run.errors;
  EXPECT_EQ("", run.errors);
}

TEST_F(CompareRunTest, HelpVersionAndFieldsToIgnore) {
  for (const char* asked : {"--help", "--version"}) {
    ToolRun run = RunCompare({asked}, dir_);
    EXPECT_EQ(0, run.status) << asked;
    EXPECT_EQ("", run.errors) << asked;
    if (std::string(asked) == "--version") {
      EXPECT_EQ(ShownLines("filetally-compare " FILETALLY_VERSION "\n"), run.output);
    } else {
      EXPECT_EQ(0u, run.output.find(ShownLines(kUsage))) << run.output;
      EXPECT_NE(std::string::npos, run.output.find("--ignore FIELD,...")) << run.output;
    }
  }

  WriteFile(Path("a.csv"), kHeader + RowOf("/r/a"));
  WriteFile(Path("b.csv"), kHeader + RowOf("/r/a", kOther));
  for (const char* fields : {"creation", "write", "times", "size", "md5", "versions", "CompanyName",
                             "FileDescription", "FileVersion", "InternalName", "LegalCopyright",
                             "OriginalFilename", "ProductName", "ProductVersion", "Comments",
                             "LegalTrademarks", "PrivateBuild", "SpecialBuild", "times,md5"}) {
    ToolRun run = RunCompare({"--ignore", fields, "a.csv", "b.csv"}, dir_);
    bool md5 = std::string(fields).find("md5") != std::string::npos;
    EXPECT_EQ(md5 ? 0 : 1, run.status) << fields << run.errors;
    EXPECT_EQ("", run.errors) << fields;
  }
  for (const std::vector<std::string>& wrong : std::vector<std::vector<std::string>>{
           {"--ignore", "access", "a.csv", "b.csv"},
           {"--ignore", "Times", "a.csv", "b.csv"},
           {"--ignore", "times,", "a.csv", "b.csv"},
           {"--ignore", "", "a.csv", "b.csv"},
           {"--ignore", "size", "--ignore", "md5", "a.csv", "b.csv"},
           {"a.csv", "b.csv", "--ignore"}}) {
    ToolRun run = RunCompare(wrong, dir_);
    EXPECT_EQ(2, run.status) << wrong[1];
    EXPECT_EQ("", run.output);
    EXPECT_EQ(ShownLines(kUsage), run.errors);
  }
}

}  // namespace
