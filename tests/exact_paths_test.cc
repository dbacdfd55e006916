// Every entry is read as the very file its listing showed, and reported
// at its own full path, on both builds: names that the Windows system's
// older services take for one another (a trailing dot or space, a
// character the code page lacks), names of devices, full paths far past
// MAX_PATH, System32 under the 32-bit build, and a run whose starting
// directory is long.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "digest/md5.h"
#include "tests/golden_util.h"
#include "tests/target.h"
#include "tests/test_util.h"

namespace {

const char kZone[] = "UTC";

// The MD5 digest of contents, as the reports write it.
std::string DigestOf(const std::string& contents) {
  Md5Context context;
  Md5Init(&context);
  Md5Update(&context, reinterpret_cast<const unsigned char*>(contents.data()), contents.size());
  unsigned char digest[16];
  Md5Final(digest, &context);
  return DigestHex(digest);
}

// What the console shows of an entry with this path and digest.
std::string EchoOf(const std::string& path, const std::string& digest) {
  return ShownLines(path + "\n" + digest + "\n" + digest + "\n");
}

class ExactPathsTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    root_ = Path("tree");
    MakeDirs(root_);
    MakeDirs(Path("reports"));
  }

  Inventory Run(const std::string& start, const std::string& mask) {
    return RunInventory(start, mask, kZone, Path("reports"));
  }

  // The path and digest of every record of a text report that has a
  // digest, in its order.
  static std::multiset<std::pair<std::string, std::string>> Digests(const std::string& text) {
    std::multiset<std::pair<std::string, std::string>> digests;
    const std::string label = ShownLines("\nMD5 Hash: ");
    for (const std::string& record : TextRecords(text)) {
      size_t at = record.find(label);
      if (at == std::string::npos) continue;
      at += label.size();
      std::string digest = record.substr(at, record.find_first_of("\r\n", at) - at);
      if (!digest.empty()) digests.emplace(PathOf(record), digest);
    }
    return digests;
  }

  // The record of the text report for path (empty when there is none).
  static std::string RecordOf(const std::string& text, const std::string& path) {
    for (const std::string& record : TextRecords(text)) {
      if (record.find(ShownLines("Filename: " + path + "\n")) == 0) return record;
    }
    return "";
  }

  std::string root_;
};

TEST_F(ExactPathsTest, NamesAlikeToTheSystemAreEachReadAsThemselves) {
  // Pairs that the Windows ANSI services take for one file ("x." opens
  // "x", Greek capital omega is best-fitted to "O"), a PE file whose twin
  // without the trailing dot is not one, and names outside code page 1252
  // (two of which the code page shows alike).  Each has contents of its
  // own: every regular file is digested, at the path it is shown under.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"x.", "1"},
      {"x", "2"},
      {"y ", "3"},
      {"y", "4"},
      {"\xCE\xA9mega.txt", "5"},  // Ωmega.txt
      {"Omega.txt", "6"},
      {"\xE6\x97\xA5\xE6\x9C\xAC.txt", "7"},  // 日本.txt
      {"\xE4\xB8\xAD\xE5\x9B\xBD.txt", "8"},  // 中国.txt
      {"\xCE\xB1\xCE\xB2\xCE\xB3", "9"},      // αβγ
      {"\xF0\x9F\x98\x80 smile.txt", "a"},    // an emoji: two UTF-16 units
      {"v.exe", "MZ, but no PE file"},
  };
  for (const auto& file : files) WriteFile(root_ + "/" + file.first, file.second);
  const std::string pe = ReadFile(SourcePath("tests/fixtures/version/full64.exe"));
  WriteFile(root_ + "/v.exe.", pe);
  Inventory run = Run(root_, "*");
  ASSERT_EQ(0, run.status);

  std::multiset<std::pair<std::string, std::string>> expected;
  for (const auto& file : files) {
    expected.emplace(ShownText(ShownPath(root_ + "/" + file.first)), DigestOf(file.second));
  }
  expected.emplace(ShownPath(root_ + "/v.exe."), DigestOf(pe));
  EXPECT_EQ(expected, Digests(run.text)) << run.text;
  // The version strings are those of the PE file, under its own name.
  EXPECT_NE(std::string::npos, RecordOf(run.text, ShownPath(root_ + "/v.exe."))
                                   .find(ShownLines("Company Name: Example Corp.\n")));
  EXPECT_EQ(std::string::npos,
            RecordOf(run.text, ShownPath(root_ + "/v.exe")).find("Example Corp."));
}

TEST_F(ExactPathsTest, FullPathsOfAnyLength) {
  // Full paths of 300, 5,000 and 30,000 characters, as the build shows
  // them: each file is reported at its whole full path, and digested.
  // (The directories are made one level at a time: Linux takes a path of
  // at most 4,096 bytes in one call.)
  std::vector<std::string> paths;
  for (size_t length : {300u, 5000u, 30000u}) {
    std::string dir = root_ + "/" + std::to_string(length);
    MakeDirs(dir);
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    size_t remaining = length - ShownPath(dir).size();  // the separator and what follows it
    for (int level = 0; remaining > 251; level++) {
      std::string name = std::string(std::min<size_t>(200, remaining - 61) - 4, 'd') +
                         std::to_string(1000 + level);
      ASSERT_EQ(0, mkdirat(fd, name.c_str(), 0755));
      int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      close(fd);
      ASSERT_GE(next, 0);
      fd = next;
      dir += "/" + name;
      remaining -= name.size() + 1;
    }
    std::string name = std::string(remaining - 1 - 4, 'f') + ".bin";
    int file = openat(fd, name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0);
    ASSERT_EQ(1, write(file, "x", 1));
    close(file);
    close(fd);
    dir += "/";
    paths.push_back(ShownPath(dir.append(name)));
    ASSERT_EQ(length, paths.back().size());
  }
  Inventory run = Run(root_, "*.bin");
  ASSERT_EQ(0, run.status);
  const std::string digest = DigestOf("x");
  for (const std::string& path : paths) {
    EXPECT_NE("", RecordOf(run.text, path)) << path.size();
    EXPECT_NE(std::string::npos, run.csv.find(ShownLines("\n" + path + ", 1, "))) << path.size();
    EXPECT_NE(std::string::npos, run.console.find(EchoOf(path, digest))) << path.size();
  }
  EXPECT_EQ(std::string::npos, run.text.find(std::string(74, '_')));
  EXPECT_EQ(3u, TextRecords(run.text).size());
}

TEST_F(ExactPathsTest, NamesOfDevicesInADirectory) {
  // COM1 and NUL.txt in a directory are that directory's files, read as
  // any other.
  WriteFile(root_ + "/COM1", "1");
  WriteFile(root_ + "/NUL.txt", "2");
  Inventory run = Run(root_, "*");
  ASSERT_EQ(0, run.status);
  std::multiset<std::pair<std::string, std::string>> expected = {
      {ShownPath(root_ + "/COM1"), DigestOf("1")}, {ShownPath(root_ + "/NUL.txt"), DigestOf("2")}};
  EXPECT_EQ(expected, Digests(run.text)) << run.text;
}

TEST_F(ExactPathsTest, RunInALongStartingDirectoryEndsWell) {
  // A starting directory of more than 790 characters: the run ends with
  // status 0 and its console echo whole (the Windows system's code that
  // runs at exit fails under Wine in so long a current directory).
  std::string start = root_;
  while (ShownPath(start).size() <= 800) start += "/" + std::string(180, 'c');
  MakeDirs(start);
  WriteFile(start + "/f.bin", "x");
  Inventory run = Run(start, "*.bin");
  EXPECT_EQ(0, run.status);
  const std::string digest = DigestOf("x");
  EXPECT_EQ(EchoOf(ShownPath(start + "/f.bin"), digest), run.console);
}

TEST_F(ExactPathsTest, System32ThroughEitherBuild) {
  // Windows only: C:\windows\system32 is inventoried as itself, never as
  // the folder that 64-bit Windows shows a 32-bit program in its place
  // (SysWOW64): kernel32.dll is the prefix's 64-bit one.
  if (!WindowsBuild()) GTEST_SKIP() << "a Windows folder";
  const char* prefix = getenv("WINEPREFIX");
  if (prefix == nullptr) GTEST_SKIP() << "WINEPREFIX names the tool's Wine prefix";
  const std::string system32 = std::string(prefix) + "/drive_c/windows/system32/kernel32.dll";
  const std::string syswow64 = std::string(prefix) + "/drive_c/windows/syswow64/kernel32.dll";
  struct stat info;
  if (stat(system32.c_str(), &info) != 0) GTEST_SKIP() << "no " << system32;
  const std::string contents = ReadFile(system32);
  if (stat(syswow64.c_str(), &info) == 0) {
    ASSERT_NE(ReadFile(syswow64), contents);
  }
  ToolRun run = RunTool(
      {"C:\\windows\\system32", "kernel32.dll", Path("reports/out.txt"), Path("reports/out.csv")},
      dir_);
  ASSERT_EQ(0, run.status) << run.output;
  const std::string text = ReadFile(Path("reports/out.txt"));
  std::multiset<std::pair<std::string, std::string>> expected = {
      {"C:\\windows\\system32\\kernel32.dll", DigestOf(contents)}};
  EXPECT_EQ(expected, Digests(text)) << text;
  EXPECT_NE(std::string::npos,
            text.find(ShownLines("Size: " + std::to_string(contents.size()) + " bytes\n")));
}

}  // namespace
