// The two reports and the console output of whole runs of the real binary.

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/golden_util.h"
#include "tests/target.h"
#include "tests/test_util.h"

namespace {

// US Eastern rules, spelled out so that no zone database is needed.
const char kZone[] = "EST5EDT,M3.2.0,M11.1.0";
const long long kJanuary = 978671100;    // 2001-01-05 05:05 UTC: 1/5/2001 0:5 there
const long long kJuly = 994219200;       // 2001-07-04 04:00 UTC: 7/4/2001 0:0 there
const long long kNovember = 1733014740;  // 2024-12-01 00:59 UTC: 11/30/2024 19:59 there

std::string Fixture(const std::string& name) {
  return ReadFile(SourcePath("tests/fixtures/version/" + name));
}

class ReportTest : public TempDirTest {
 protected:
  // A tree with one entry of each kind the reports treat differently.
  void MakeTree() {
    root_ = Path("tree");
    MakeDirs(root_ + "/lib.dll");
    struct File {
      const char* name;
      std::string contents;
    } files[] = {
        {"empty.dat", ""},
        {"k1024.bin", Pattern(1024)},
        {"notes.txt", "hello\n"},
        {"tool.exe", Fixture("full32.exe")},    // all twelve strings
        {"tool64.dll", Fixture("full64.exe")},  // the same, PE32+
        {"partial.dll", Fixture("missing_keys.exe")},
        {"other.dll", Fixture("only_b0.exe")},  // another table only
        {"plain.exe", Fixture("no_resources.exe")},
        {"fake.dll", Fixture("not_pe.txt")},
        {"lib.dll/inner.txt", "inner\n"},
    };
    for (const File& file : files) {
      WriteFile(root_ + "/" + file.name, file.contents);
      SetTimes(root_ + "/" + file.name, kJanuary, kJuly);
    }
    SetTimes(root_ + "/notes.txt", kJanuary, kNovember);
    ASSERT_EQ(0, mkfifo((root_ + "/pipe").c_str(), 0644));
    SetTimes(root_ + "/pipe", kJanuary, kJuly);
    // The link's target lies outside the tree, so that no other entry's
    // digest reads it (and moves its access time) before the link is seen.
    WriteFile(Path("target.txt"), "target\n");
    SetTimes(Path("target.txt"), kJanuary, kNovember);
    ASSERT_EQ(0, symlink("../target.txt", (root_ + "/link.txt").c_str()));
    ASSERT_EQ(0, symlink("nowhere", (root_ + "/dangling").c_str()));
    SetTimes(root_ + "/link.txt", kJuly, kJuly);  // not shown: the target's are
    SetTimes(root_ + "/dangling", kJanuary, kJuly);
    MakeDirs(Path("reports"));
  }

  static std::string Pattern(size_t size) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; i++) s[i] = static_cast<char>(i % 251);
    return s;
  }

  std::string root_;
};

TEST_F(ReportTest, WholeInventoryMatchesTheExpectedReports) {
  MakeTree();
  RunRecord run = RunInventory(root_, "*.*", kZone, Path("reports"));
  EXPECT_EQ(0, run.status);
  ExpectGolden("inventory", run, dir_, kZone);
}

TEST_F(ReportTest, MaskSelectsFilesAndDirectories) {
  MakeTree();
  RunRecord run = RunInventory(root_, "*.DLL", kZone, Path("reports"));
  EXPECT_EQ(0, run.status);
  ExpectGolden("dll_mask", run, dir_, kZone);
}

TEST_F(ReportTest, ReportsInsideTheTreeAreReportedToo) {
  MakeTree();
  // The reports are written into the walked tree while it is walked: each
  // gets its record and row, with whatever it held when it was read.
  RunRecord run = RunInventory(root_, "out.*", kZone, root_);
  EXPECT_EQ(0, run.status);
  std::vector<std::string> records = TextRecords(run.text);
  ASSERT_EQ(2u, records.size());
  std::vector<std::string> rows = CsvRows(run.csv, ShownPath(root_));
  ASSERT_EQ(3u, rows.size());
  for (size_t i = 0; i < 2; i++) {
    EXPECT_EQ(PathOf(records[i]), PathOf(rows[i + 1]));
    EXPECT_TRUE(PathOf(records[i]) == ShownPath(root_ + "/out.txt") ||
                PathOf(records[i]) == ShownPath(root_ + "/out.csv"));
    // Every digest is there: 32 hex digits.
    size_t at = records[i].find("MD5 Hash: ");
    ASSERT_NE(std::string::npos, at);
    EXPECT_EQ(records[i].size(), at + 10 + 32 + ShownLines("\n\n").size()) << records[i];
  }
}

TEST_F(ReportTest, UnreadableFileHasNoDigest) {
  // Root reads a file whatever its mode: the tool runs without the
  // capabilities that let it (tests/test_util.h), so that as root too the
  // file can't be opened and the same path is taken as for any user.  Not
  // so the Windows build under Wine: there the Wine server, started before
  // the test with all of root's capabilities, opens files for the program.
  if (WindowsBuild() && geteuid() == 0) {
    GTEST_SKIP() << "as root, Wine's server opens the file with root's permissions";
  }
  MakeDirs(Path("tree"));
  MakeDirs(Path("reports"));
  WriteFile(Path("tree/secret.txt"), "x");
  ASSERT_EQ(0, chmod(Path("tree/secret.txt").c_str(), 0));
  RunRecord run =
      RunInventory(Path("tree"), "*.txt", kZone, Path("reports"), DropPermissionOverrideBeforeExec);
  EXPECT_EQ(0, run.status);
  EXPECT_NE(std::string::npos, run.text.find(ShownLines("MD5 Hash: \n\n")));
  EXPECT_EQ(ShownLines(ShownPath(Path("tree/secret.txt")) + "\n"), run.console);
  EXPECT_EQ(ShownLines(", \n"), run.csv.substr(run.csv.size() - ShownLines(", \n").size()));
}

TEST(StampTest, TimesHaveNoLeadingZeros) {
  // The helper the golden files rely on, against hand-made values.
  EXPECT_EQ("1/5/2001 0:5", Stamp(kJanuary, kZone));
  EXPECT_EQ("7/4/2001 0:0", Stamp(kJuly, kZone));
  EXPECT_EQ("11/30/2024 19:59", Stamp(kNovember, kZone));
}

}  // namespace
