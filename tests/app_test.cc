// Run control, through the real binary: the command line, the reports it
// creates, its messages and exit statuses.

#include <dirent.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "tests/target.h"
#include "tests/test_util.h"

namespace {

const char kUsage[] =
    "\nusage : Filetally 0.4 <starting directory> <filemask> <output.txt> <output.csv>\n\n"
    "filetally@example.org\n";

const char kCsvHeader[] =
    "Filename:, Size:, Creation Time:, Last Access Time:, Last Write Time:, "
    "Company Name:, File Description:, File Version:, Internal Name:, Legal Copyright:, "
    "Original File Name:, Product Name:, Product Version:, Comments:, Legal Trademark:, "
    "Private Build:, Special Build:, MD5 Hash:\n";

std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (struct dirent* entry = readdir(d)) {
      if (entry->d_name[0] != '.') names.insert(entry->d_name);
    }
    closedir(d);
  }
  return names;
}

// The first column of each row of a CSV report.
std::vector<std::string> CsvPaths(const std::string& csv) {
  std::vector<std::string> paths;
  size_t start = csv.find('\n') + 1;
  while (start < csv.size()) {
    size_t end = csv.find('\n', start);
    std::string row = csv.substr(start, end - start);
    paths.push_back(row.substr(0, row.find(", ")));
    start = end + 1;
  }
  return paths;
}

class AppTest : public TempDirTest {};

TEST_F(AppTest, WrongArgumentCountPrintsUsage) {
  std::vector<std::vector<std::string>> commandLines = {
      {}, {"a", "b", "c"}, {"a", "b", "c", "d", "e"}};
  for (const auto& args : commandLines) {
    ToolRun run = RunTool(args, dir_);
    EXPECT_EQ(0, run.status) << args.size();
    EXPECT_EQ(ShownLines(kUsage), run.output) << args.size();
    EXPECT_EQ("", run.errors);
    EXPECT_TRUE(Names(dir_).empty()) << args.size();
  }
}

// The banner names the project version (CMakeLists.txt), the version the
// Debian package and the Windows ZIPs are named after.
TEST_F(AppTest, UsageBannerCarriesTheProjectVersion) {
  ToolRun run = RunTool({}, dir_);
  EXPECT_EQ(0, run.status);
  EXPECT_NE(std::string::npos,
            run.output.find(ShownLines("\nusage : Filetally " FILETALLY_VERSION
                                       " <starting directory>")))
      << run.output;
}

TEST_F(AppTest, ReportThatCannotBeCreated) {
  MakeDirs(Path("tree"));
  ToolRun run = RunTool({"tree", "*", "missing/out.txt", "out.csv"}, dir_);
  EXPECT_EQ(255, run.status);
  EXPECT_EQ(ShownLines("The file 'missing/out.txt' was not opened\n"), run.output);
  EXPECT_EQ(std::set<std::string>({"tree"}), Names(dir_));

  run = RunTool({"tree", "*", "out.txt", "missing/out.csv"}, dir_);
  EXPECT_EQ(255, run.status);
  EXPECT_EQ(ShownLines("The file 'missing/out.csv' was not opened\n"), run.output);
  EXPECT_EQ(std::set<std::string>({"tree", "out.txt"}), Names(dir_));
  EXPECT_EQ("", ReadFile(Path("out.txt")));
}

TEST_F(AppTest, StartingDirectoryThatCannotBeEntered) {
  WriteFile(Path("file"), "x");
  for (const char* start : {"missing", "file"}) {
    ToolRun run = RunTool({start, "*", "out.txt", "out.csv"}, dir_);
    EXPECT_EQ(255, run.status) << start;
    EXPECT_EQ(ShownLines("Couldn't get the starting directory.\n"), run.output) << start;
    EXPECT_EQ("", ReadFile(Path("out.txt")));
    EXPECT_EQ(ShownLines(kCsvHeader), ReadFile(Path("out.csv")));
  }
}

TEST_F(AppTest, ReportsAreTakenFromTheStartedDirectoryAndTruncated) {
  MakeDirs(Path("tree/sub"));
  MakeDirs(Path("reports"));
  WriteFile(Path("tree/sub/a.bin"), "x");
  WriteFile(Path("reports/out.txt"), std::string(10000, 'o'));
  WriteFile(Path("reports/out.csv"), std::string(10000, 'o'));
  ToolRun run = RunTool({"tree", "*.none", "reports/out.txt", "reports/out.csv"}, dir_);
  EXPECT_EQ(0, run.status);
  EXPECT_EQ("", run.output);
  EXPECT_EQ("", ReadFile(Path("reports/out.txt")));
  EXPECT_EQ(ShownLines(kCsvHeader), ReadFile(Path("reports/out.csv")));
  EXPECT_EQ(std::set<std::string>({"sub"}), Names(Path("tree")));
}

TEST_F(AppTest, RelativeStartingDirectoryIsInventoriedItself) {
  MakeDirs(Path("a/b/sub"));
  WriteFile(Path("a/b/here.bin"), "x");
  WriteFile(Path("a/b/sub/below.bin"), "x");
  struct Case {
    const char* cwd;
    const char* start;
  } cases[] = {{"a/b", "."}, {"a/b/sub", ".."}, {"a", "b"}, {"", "a/b"}, {"a", "./b/sub/.."}};
  for (const Case& c : cases) {
    std::string cwd = c.cwd[0] ? Path(c.cwd) : dir_;
    ToolRun run = RunTool({c.start, "*.bin", Path("out.txt"), Path("out.csv")}, cwd);
    EXPECT_EQ(0, run.status) << c.start;
    std::vector<std::string> paths = CsvPaths(ReadFile(Path("out.csv")));
    EXPECT_EQ(std::set<std::string>(
                  {ShownPath(Path("a/b/here.bin")), ShownPath(Path("a/b/sub/below.bin"))}),
              std::set<std::string>(paths.begin(), paths.end()))
        << c.start;
  }
}

TEST_F(AppTest, ReportThatCannotBeWrittenIsAFailure) {
  // /dev/full takes the open and fails every write.
  MakeDirs(Path("tree"));
  WriteFile(Path("tree/a.bin"), "x");
  ToolRun run = RunTool({"tree", "*.bin", "/dev/full", "out.csv"}, dir_);
  EXPECT_EQ(255, run.status);
  EXPECT_NE(std::string::npos,
            run.output.find(ShownLines("The file '/dev/full' could not be written\n")));
  EXPECT_EQ(std::vector<std::string>({ShownPath(Path("tree/a.bin"))}),
            CsvPaths(ReadFile(Path("out.csv"))));

  run = RunTool({"tree", "*.none", "out.txt", "/dev/full"}, dir_);
  EXPECT_EQ(255, run.status);
  EXPECT_EQ(ShownLines("The file '/dev/full' could not be written\n"), run.output);
}

}  // namespace
