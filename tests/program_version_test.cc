// The version resource of the Windows programs (windows/version.rc.in),
// read back the way an administrator's inventory of their folder reads it:
// by the Linux build's own PE reader on each .exe, and, when the tests run
// the Windows build (FILETALLY_TARGET=windows, tests/target.h), by that
// build on its own folder, through the system's VERSION library.
//
// FILETALLY_WINDOWS_PROGRAMS lists the .exe files of the Windows builds,
// separated by ':' (.ci/windows.sh sets it); without it there is nothing
// to read and the test is skipped.

#include <cstdlib>
#include <string>
#include <vector>

#include "format/version_fields.h"
#include "tests/target.h"
#include "tests/test_util.h"

namespace {

// What each program's resource says of it, beside what all share.
struct Program {
  const char* name;  // the .exe's name without ".exe"
  const char* description;
};
const Program kPrograms[] = {
    {"filetally", "Inventory of the files in a directory tree, with MD5 digests"},
    {"filetally-compare", "What changed between two Filetally inventories"},
};

std::vector<std::string> ListedPrograms() {
  std::vector<std::string> paths;
  const char* list = getenv("FILETALLY_WINDOWS_PROGRAMS");
  if (list == nullptr) return paths;
  std::string rest = list;
  for (size_t start = 0; start <= rest.size();) {
    size_t end = rest.find(':', start);
    if (end == std::string::npos) end = rest.size();
    if (end > start) paths.push_back(rest.substr(start, end - start));
    start = end + 1;
  }
  return paths;
}

// The copyright line of LICENSE ("Copyright (c) 2026 ..."), which the
// resource carries as it is.
std::string CopyrightLine() {
  std::string license = ReadFile(SourcePath("LICENSE"));
  size_t start = license.find("Copyright (c) ");
  if (start == std::string::npos) return "(LICENSE has no copyright line)";
  return license.substr(start, license.find('\n', start) - start);
}

// The twelve strings in the order of kVersionFields; the last four keys
// are not in the resource.
std::vector<std::string> ExpectedValues(const Program& program) {
  return {"The Filetally authors",
          program.description,
          FILETALLY_VERSION,
          program.name,
          CopyrightLine(),
          std::string(program.name) + ".exe",
          "Filetally",
          FILETALLY_VERSION,
          "",
          "",
          "",
          ""};
}

// The text record's version lines and the CSV row's version fields (after
// the path, the size and the three times; up to the digest) that these
// values give.  None of them holds a line break or a double quote.
std::string TextLines(const std::vector<std::string>& values, const std::string& lineEnd) {
  std::string lines;
  for (int i = 0; i < kVersionFieldCount; i++) {
    lines += std::string(kVersionFields[i].textLabel) + values[static_cast<size_t>(i)] + lineEnd;
  }
  return lines;
}
std::string CsvFields(const std::vector<std::string>& values) {
  std::string fields;
  for (const std::string& value : values) {
    fields += value.find(',') != std::string::npos ? ",\"" + value + "\"" : ", " + value;
  }
  return fields;
}

// Sets FILETALLY_TOOL, the build that RunTool runs, for its scope.
class ScopedTool {
 public:
  explicit ScopedTool(const std::string& tool) {
    const char* saved = getenv("FILETALLY_TOOL");
    had_ = saved != nullptr;
    if (had_) saved_ = saved;
    setenv("FILETALLY_TOOL", tool.c_str(), 1);
  }
  ~ScopedTool() {
    if (had_) {
      setenv("FILETALLY_TOOL", saved_.c_str(), 1);
    } else {
      unsetenv("FILETALLY_TOOL");
    }
  }

 private:
  bool had_ = false;
  std::string saved_;
};

class ProgramVersionTest : public TempDirTest {
 protected:
  // Runs the build that FILETALLY_TOOL names (windowsForm: whether that is
  // the Windows build) on the folder of exe with the .exe's name as the
  // mask, and checks its one record and row.
  void ExpectResourceRead(const std::string& exe, bool windowsForm) {
    size_t slash = exe.rfind('/');
    ASSERT_TRUE(!exe.empty() && exe[0] == '/' && slash != std::string::npos)
        << exe << " is not an absolute path";
    std::string folder = exe.substr(0, slash), file = exe.substr(slash + 1);
    const Program* program = nullptr;
    for (const Program& candidate : kPrograms) {
      if (file == std::string(candidate.name) + ".exe") program = &candidate;
    }
    ASSERT_NE(nullptr, program) << exe << " is none of the Windows programs";
    std::vector<std::string> values = ExpectedValues(*program);

    ToolRun run = RunTool({folder, file, Path("out.txt"), Path("out.csv")}, dir_);
    ASSERT_EQ(0, run.status) << run.output;
    std::string text = ReadFile(Path("out.txt"));
    std::string csv = ReadFile(Path("out.csv"));
    std::string shownPath = windowsForm ? ShownPath(exe) : exe;
    std::string lineEnd = windowsForm ? "\r\n" : "\n";

    EXPECT_EQ(0u, text.find("Filename: " + shownPath + lineEnd)) << text;
    EXPECT_NE(std::string::npos, text.find(lineEnd + TextLines(values, lineEnd) + "MD5 Hash: "))
        << text;

    size_t rowStart = csv.find(lineEnd);
    ASSERT_NE(std::string::npos, rowStart) << csv;
    std::string row = csv.substr(rowStart + lineEnd.size());
    EXPECT_EQ(0u, row.find(shownPath + ", ")) << row;
    size_t fields = 0;
    for (int i = 0; i < 5 && fields != std::string::npos; i++) fields = row.find(", ", fields + 1);
    ASSERT_NE(std::string::npos, fields) << row;
    size_t digest = row.rfind(", ");
    EXPECT_EQ(CsvFields(values), row.substr(fields, digest - fields)) << row;
  }
};

TEST_F(ProgramVersionTest, LinuxBuildReadsEachWindowsProgram) {
  std::vector<std::string> programs = ListedPrograms();
  if (programs.empty()) GTEST_SKIP() << "FILETALLY_WINDOWS_PROGRAMS lists no .exe";
  ScopedTool linuxBuild(FILETALLY_BINARY);
  for (const std::string& exe : programs) {
    SCOPED_TRACE(exe);
    ExpectResourceRead(exe, false);
  }
}

TEST_F(ProgramVersionTest, WindowsBuildReadsItselfAndTheOthers) {
  std::vector<std::string> programs = ListedPrograms();
  if (programs.empty()) GTEST_SKIP() << "FILETALLY_WINDOWS_PROGRAMS lists no .exe";
  if (!WindowsBuild()) GTEST_SKIP() << "the tests run the Linux build (FILETALLY_TARGET)";
  for (const std::string& exe : programs) {
    SCOPED_TRACE(exe);
    ExpectResourceRead(exe, true);
  }
}

}  // namespace
