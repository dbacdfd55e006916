// Helpers shared by the tests: throw-away directories, files, and runs of
// the real binary.
#ifndef FILETALLY_TESTS_TEST_UTIL_H_
#define FILETALLY_TESTS_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Path of the filetally binary under test (the one of this build tree, or
// the command in FILETALLY_TOOL), and of the repository.
std::string ToolPath();
std::string SourcePath(const std::string& relative);

// Creates a fresh empty directory under TMPDIR (or /tmp) and returns its
// path, which has no trailing separator.
std::string MakeTempDir();
// Removes a tree of any depth and path length; links are not followed.
void RemoveTree(const std::string& path);

void WriteFile(const std::string& path, const std::string& contents);
std::string ReadFile(const std::string& path);
// Creates path and its missing parents.
void MakeDirs(const std::string& path);
// Sets a file's access and write times (seconds since 1970, UTC), without
// following links.
void SetTimes(const std::string& path, long long accessTime, long long writeTime);

struct ToolRun {
  int status;          // exit status, or -1 when it did not exit normally
  std::string output;  // everything written to standard output
  std::string errors;  // everything written to standard error
};

// Runs the binary with args in directory cwd, with TZ set to tz.
ToolRun RunTool(const std::vector<std::string>& args, const std::string& cwd,
                const std::string& tz = "UTC");

// A test that works in a throw-away directory, removed afterwards.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::string Path(const std::string& relative) const { return dir_ + "/" + relative; }
  std::string dir_;
};

#endif  // FILETALLY_TESTS_TEST_UTIL_H_
