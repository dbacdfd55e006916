// Entries that a tree's other users can plant, through the real binary:
// named pipes, sockets, devices and the files of the kernel's pseudo file
// systems are reported but never opened, and times that no report can show
// are written as no time at all.
//
// None of these runs says anything of the Windows build: its file systems
// hold no such entries, and under Wine they are Wine's to open; Wine also
// makes a FILETIME of a Linux time with wraparound (year 65347 arrives as
// 6892) before the program sees it.

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/golden_util.h"
#include "tests/target.h"
#include "tests/test_util.h"

namespace {

// The fields of each row of a CSV report, by the row's path.
std::map<std::string, std::vector<std::string>> FieldsByPath(const std::string& csv) {
  std::map<std::string, std::vector<std::string>> rows;
  std::vector<std::string> lines = CsvRows(csv, "");  // no value here holds a line break
  for (size_t i = 1; i < lines.size(); i++) {
    std::string row = lines[i].substr(0, lines[i].size() - 1);
    std::vector<std::string> fields;
    for (size_t start = 0;;) {
      size_t end = row.find(", ", start);
      fields.push_back(row.substr(start, end == std::string::npos ? end : end - start));
      if (end == std::string::npos) break;
      start = end + 2;
    }
    rows[fields[0]] = fields;
  }
  return rows;
}

// Checks that the entry at path was reported with the size and times the
// listing gave, but nothing that only a reading gives: its row (fields)
// and its block in the text report have neither version strings nor a
// digest.
void ExpectNothingRead(const std::string& text, const std::vector<std::string>& fields,
                       const std::string& path) {
  ASSERT_EQ(18u, fields.size()) << path;
  struct stat st;
  // What a link points to, or a dangling link itself.
  if (stat(path.c_str(), &st) != 0) {
    ASSERT_EQ(0, lstat(path.c_str(), &st)) << path;
  }
  EXPECT_EQ(std::to_string(S_ISDIR(st.st_mode) ? 0 : st.st_size), fields[1]) << path;
  for (size_t i = 2; i < 5; i++) EXPECT_NE("0/0/0 0:0", fields[i]) << path << " field " << i;
  for (size_t i = 5; i < 18; i++) EXPECT_EQ("", fields[i]) << path << " field " << i;
  size_t found = 0;
  for (const std::string& record : TextRecords(text)) {
    if (PathOf(record) != path) continue;
    found++;
    EXPECT_EQ(6, std::count(record.begin(), record.end(), '\n') - 1) << record;
    EXPECT_EQ("MD5 Hash: \n\n", record.substr(record.size() - 12)) << record;
  }
  EXPECT_EQ(1u, found) << path;
}

// Ends the run with SIGALRM should it hang on an entry (a blocking open of
// a named pipe, a read that never ends) because a fault came back: the test
// then fails instead of hanging.  No time is asserted; the bound is far
// beyond any run here.
void ArmWatchdog() { alarm(120); }

class SpecialEntriesTest : public TempDirTest {
 protected:
  void SetUp() override {
    if (WindowsBuild()) GTEST_SKIP() << "Linux entries and times (see the top of this file)";
    TempDirTest::SetUp();
  }

  // Inventories the directory "tree" and checks the entries called names
  // in it with ExpectNothingRead.
  void InventoryExpectingNothingRead(const std::vector<std::string>& names) {
    ToolRun run = RunToolPrepared({"tree", "*", "out.txt", "out.csv"}, dir_, ArmWatchdog);
    EXPECT_EQ(0, run.status);
    std::map<std::string, std::vector<std::string>> rows = FieldsByPath(ReadFile(Path("out.csv")));
    std::string text = ReadFile(Path("out.txt"));
    for (const std::string& name : names) {
      std::string path = Path("tree/" + name);
      ASSERT_EQ(1u, rows.count(path)) << name;
      ExpectNothingRead(text, rows[path], path);
    }
  }
};

TEST_F(SpecialEntriesTest, PipesSocketsAndDevicesAreReportedButNeverOpened) {
  MakeDirs(Path("tree"));
  MakeDirs(Path("elsewhere"));
  ASSERT_EQ(0, mkfifo(Path("tree/pipe").c_str(), 0644));
  ASSERT_EQ(0, mkfifo(Path("elsewhere/pipe").c_str(), 0644));
  MakeSocketFile(Path("tree/socket"));
  std::vector<std::string> watched = {Path("tree/pipe"), Path("elsewhere/pipe")};
  std::vector<std::string> names = {"pipe", "socket", "topipe", "devnull", "devzero", "dangling"};
  // Only root may make device nodes (CI runs as root): nodes of the null
  // and zero devices, whose openings can be watched apart from the system's.
  if (mknod(Path("tree/null").c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0 &&
      mknod(Path("elsewhere/zero").c_str(), S_IFCHR | 0644, makedev(1, 5)) == 0) {
    ASSERT_EQ(0, symlink("../elsewhere/zero", Path("tree/tozero").c_str()));
    watched.push_back(Path("tree/null"));
    watched.push_back(Path("elsewhere/zero"));
    names.push_back("null");
    names.push_back("tozero");
  }
  ASSERT_EQ(0, symlink("../elsewhere/pipe", Path("tree/topipe").c_str()));
  ASSERT_EQ(0, symlink("/dev/null", Path("tree/devnull").c_str()));
  ASSERT_EQ(0, symlink("/dev/zero", Path("tree/devzero").c_str()));
  ASSERT_EQ(0, symlink("nowhere", Path("tree/dangling").c_str()));

  // Every opening of a watched node is an event, whether it blocks or not.
  int events = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(events, 0);
  for (const std::string& path : watched) {
    ASSERT_GE(inotify_add_watch(events, path.c_str(), IN_OPEN), 0) << path;
  }
  InventoryExpectingNothingRead(names);
  char buffer[4096];
  ssize_t got = read(events, buffer, sizeof buffer);
  int error = errno;
  close(events);
  EXPECT_EQ(-1, got) << "a named pipe or a device was opened";
  EXPECT_EQ(EAGAIN, error);
}

// A name may be given to a link after its listing showed a regular file:
// the opener follows a link only to a regular file, and never opens a
// named pipe or a device on the way to finding out.
TEST_F(SpecialEntriesTest, ALinkSwappedInIsOpenedOnlyWhenItReachesARegularFile) {
  MakeDirs(Path("tree"));
  ASSERT_EQ(0, mkfifo(Path("pipe").c_str(), 0644));
  WriteFile(Path("file"), "x");
  std::vector<std::string> watched = {Path("pipe")};
  ASSERT_EQ(0, symlink(Path("pipe").c_str(), Path("tree/a").c_str()));
  ASSERT_EQ(0, symlink(Path("file").c_str(), Path("tree/b").c_str()));
  // As root (CI), a node of the null device too, whose openings can be
  // watched apart from the system's.
  if (mknod(Path("null").c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0) {
    ASSERT_EQ(0, symlink(Path("null").c_str(), Path("tree/c").c_str()));
    watched.push_back(Path("null"));
  }
  int events = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(events, 0);
  for (const std::string& path : watched) {
    ASSERT_GE(inotify_add_watch(events, path.c_str(), IN_OPEN), 0) << path;
  }
  char here[4096];
  ASSERT_NE(nullptr, getcwd(here, sizeof here));
  ASSERT_TRUE(SetCurrentDirectoryA(Path("tree").c_str()));
  WIN32_FIND_DATAA data;
  ReadableFile file;
  EXPECT_EQ(OpenResult::kRefused, OpenListedFile(nullptr, "a", &data, &file));
  if (watched.size() > 1) {
    EXPECT_EQ(OpenResult::kRefused, OpenListedFile(nullptr, "c", &data, &file));
  }
  ASSERT_EQ(OpenResult::kOpened, OpenListedFile(nullptr, "b", &data, &file));
  char byte = 0;
  EXPECT_EQ(1, ReadFileAt(&file, 0, &byte, 1));
  EXPECT_EQ('x', byte);
  CloseReadableFile(&file);
  ASSERT_TRUE(SetCurrentDirectoryA(here));
  char buffer[4096];
  ssize_t got = read(events, buffer, sizeof buffer);
  int error = errno;
  close(events);
  EXPECT_EQ(-1, got) << "a named pipe or a device was opened";
  EXPECT_EQ(EAGAIN, error);
}

TEST_F(SpecialEntriesTest, FilesOfPseudoFileSystemsAreReportedButNeverOpened) {
  MakeDirs(Path("tree"));
  // Never /proc/kmsg here: should the fault come back, root would take the
  // kernel's messages from the system log.  A read of /proc/self/pagemap
  // never ends; the others give text, which would show as a digest.
  struct Target {
    const char* name;
    const char* path;
  } targets[] = {{"pagemap", "/proc/self/pagemap"},
                 {"version", "/proc/version"},
                 {"status", "/proc/self/status"},
                 {"uevent", "/sys/kernel/uevent_seqnum"},
                 {"online", "/sys/devices/system/cpu/online"}};
  std::vector<std::string> names;
  for (const Target& target : targets) {
    struct stat st;
    if (stat(target.path, &st) != 0 || !S_ISREG(st.st_mode)) continue;  // not in this system
    ASSERT_EQ(0, symlink(target.path, Path(std::string("tree/") + target.name).c_str()));
    names.push_back(target.name);
  }
  ASSERT_FALSE(names.empty());
  InventoryExpectingNothingRead(names);
}

// A directory of a pseudo file system inside the walked tree (here the
// tree is one): its files are listed as regular files, and still never
// read.  Should the fault come back, these reads would be harmless.
TEST_F(SpecialEntriesTest, FilesInADirectoryOfAPseudoFileSystemAreNeverRead) {
  const char* start = "/proc/sys/kernel/random";
  struct stat st;
  if (stat(start, &st) != 0) GTEST_SKIP() << start << " is not in this system";
  ToolRun run = RunToolPrepared({start, "*", Path("out.txt"), Path("out.csv")}, dir_, ArmWatchdog);
  EXPECT_EQ(0, run.status);
  std::map<std::string, std::vector<std::string>> rows = FieldsByPath(ReadFile(Path("out.csv")));
  size_t files = 0;
  for (const auto& row : rows) {
    ASSERT_EQ(18u, row.second.size()) << row.first;
    EXPECT_EQ("", row.second[17]) << row.first;
    if (row.first.find("/random/") != std::string::npos) files++;
  }
  EXPECT_GT(files, 0u);
}

TEST_F(SpecialEntriesTest, TimesNoReportCanShowAreWrittenAsNoTime) {
  std::string tmpfs = MakeTempDirOnTmpfs();
  if (tmpfs.empty()) GTEST_SKIP() << "no tmpfs at /dev/shm to keep such times";
  struct Case {
    const char* name;
    long long seconds;
    const char* utc;
    const char* east;  // UTC+14
  } cases[] = {
      {"y1589", -12000000000LL, "0/0/0 0:0", "0/0/0 0:0"},
      {"first", -11644473600LL, "1/1/1601 0:0", "1/1/1601 14:0"},
      {"last", 910692730085LL, "9/14/30828 2:48", "0/0/0 0:0"},
      {"y65347", 2000000000000LL, "0/0/0 0:0", "0/0/0 0:0"},
      {"ahead", 63000000000000LL, "0/0/0 0:0", "0/0/0 0:0"},  // 2,000,000 years on
  };
  MakeDirs(tmpfs + "/tree");
  for (const Case& c : cases) {
    std::string path = tmpfs + "/tree/" + c.name;
    WriteFile(path, "x");
    SetTimes(path, c.seconds, c.seconds);
  }
  for (const char* zone : {"UTC0", "XXX-14"}) {
    ToolRun run = RunTool({"tree", "*", Path("out.txt"), Path("out.csv")}, tmpfs, zone);
    EXPECT_EQ(0, run.status) << zone;
    std::map<std::string, std::vector<std::string>> rows = FieldsByPath(ReadFile(Path("out.csv")));
    for (const Case& c : cases) {
      std::string path = tmpfs + "/tree/" + c.name;
      ASSERT_EQ(1u, rows.count(path)) << c.name;
      // The last write time only: the reading of the file for its digest
      // may move its last access time.
      EXPECT_EQ(zone[0] == 'U' ? c.utc : c.east, rows[path][4]) << c.name << " in " << zone;
    }
  }
  RemoveTree(tmpfs);
}

// A file that another process holds a write lease on is waited for as any
// reader waits (the holder gives the lease up when told), and digested:
// the lease is no reason to report it without a digest.
TEST_F(SpecialEntriesTest, AFileUnderALeaseIsWaitedForAndDigested) {
  MakeDirs(Path("tree"));
  WriteFile(Path("tree/leased.bin"), "x");
  bool leased = false;
  pid_t holder = LeaseHolder(Path("tree/leased.bin"), &leased);
  ASSERT_GT(holder, 0);
  if (!leased) {
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    GTEST_SKIP() << "no lease on this file system (or not allowed)";
  }
  ToolRun run = RunToolPrepared({"tree", "*.bin", "out.txt", "out.csv"}, dir_, ArmWatchdog);
  int status = -1;
  ASSERT_EQ(holder, waitpid(holder, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the lease was never broken";
  EXPECT_EQ(0, run.status) << run.output;
  std::map<std::string, std::vector<std::string>> rows = FieldsByPath(ReadFile(Path("out.csv")));
  const std::string path = Path("tree/leased.bin");
  ASSERT_EQ(1u, rows.count(path));
  ASSERT_EQ(18u, rows[path].size());
  EXPECT_EQ("9dd4e461268c8034f5c8564e155c67a6", rows[path][17]);  // MD5 of "x"
}

}  // namespace
