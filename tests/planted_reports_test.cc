// Reports in a directory that others may write in (sticky, as /tmp is): an
// entry that another user made at a report's path first (a link to a file
// of root's, a file of their own, a named pipe) is never written through,
// by filetally or by filetally-compare's --csv; entries of the running
// user or of the directory's owner are written as anywhere else.
//
// As root only, which writes through whatever the mode bits say: the test
// makes the other user's entries as "nobody", and turns the system's own
// protection (fs.protected_symlinks, protected_regular, protected_fifos)
// off while it runs, so that only the tool's rule stands between the run
// and the planted entries; the settings are put back after.  It skips where
// it is not root, there is no user "nobody" or the settings can't be
// changed (a read-only /proc/sys).

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/target.h"
#include "tests/test_util.h"

namespace {

const char* const kSettings[] = {"/proc/sys/fs/protected_symlinks",
                                 "/proc/sys/fs/protected_regular", "/proc/sys/fs/protected_fifos"};

bool WriteSetting(const std::string& path, const std::string& value) {
  FILE* file = fopen(path.c_str(), "w");
  if (file == nullptr) return false;
  bool written = fputs(value.c_str(), file) >= 0;
  return fclose(file) == 0 && written;
}

// Runs program with args in cwd, ended after 20 s (a run held up in an
// open never returns).
ToolRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::string& cwd) {
  return RunProgramPrepared(program, args, cwd, [] { alarm(20); });
}

class PlantedReportTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    if (WindowsBuild()) GTEST_SKIP() << "the rule of Linux's sticky directories";
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to make entries as another user";
    const struct passwd* other = getpwnam("nobody");
    if (other == nullptr) GTEST_SKIP() << "no user nobody";
    other_ = other->pw_uid;
    otherGroup_ = other->pw_gid;
    for (const char* setting : kSettings) {
      std::string value = ReadFile(setting);
      if (value.empty() || !WriteSetting(setting, "0")) {
        GTEST_SKIP() << setting << " can't be set";
      }
      saved_.emplace_back(setting, value);
    }
    // Searchable by the other user, who makes entries below.
    ASSERT_EQ(0, chmod(dir_.c_str(), 0755));
  }

  void TearDown() override {
    for (const auto& setting : saved_) WriteSetting(setting.first, setting.second);
    TempDirTest::TearDown();
  }

  // Runs fn as the other user, in a child; false when it could not be.
  bool AsOtherUser(void (*fn)(const std::string& dir), const std::string& dir) {
    pid_t pid = fork();
    if (pid == 0) {
      if (setgid(otherGroup_) != 0 || setuid(other_) != 0) _exit(126);
      umask(0);
      fn(dir);
      _exit(0);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
  }

  // A sticky directory that everyone may write in, owned by owner.
  std::string SharedDirectory(const std::string& name, uid_t owner, gid_t group) {
    std::string path = Path(name);
    EXPECT_EQ(0, mkdir(path.c_str(), 0777));
    EXPECT_EQ(0, chown(path.c_str(), owner, group));
    EXPECT_EQ(0, chmod(path.c_str(), 01777));
    return path;
  }

  uid_t other_ = 0;
  gid_t otherGroup_ = 0;
  std::vector<std::pair<std::string, std::string>> saved_;
};

// What the other user plants in directory dir: a link to root's file
// "secret" beside it, a file anyone may write, a named pipe, and a link to
// root's directory "private" beside it.
void Plant(const std::string& dir) {
  if (symlink("../secret", (dir + "/link").c_str()) != 0) _exit(1);
  if (symlink("../private", (dir + "/dir").c_str()) != 0) _exit(1);
  int fd = open((dir + "/file").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
  if (fd < 0 || write(fd, "theirs", 6) != 6 || close(fd) != 0) _exit(1);
  if (mkfifo((dir + "/fifo").c_str(), 0666) != 0) _exit(1);
}

TEST_F(PlantedReportTest, AnotherUsersEntryIsNeverWrittenThrough) {
  MakeDirs(Path("tree"));
  WriteFile(Path("tree/a.bin"), "x");
  WriteFile(Path("secret"), "root's");
  ASSERT_EQ(0, chmod(Path("secret").c_str(), 0600));
  const std::string shared = SharedDirectory("shared", 0, 0);
  ASSERT_TRUE(AsOtherUser(Plant, shared));

  MakeDirs(Path("private"));
  ASSERT_EQ(0, chmod(Path("private").c_str(), 0700));
  // The other user's link on the way to the report, too.
  for (const char* name : {"link", "file", "fifo", "dir/report"}) {
    const std::string planted = "shared/" + std::string(name);
    struct Case {
      std::string text, csv;
    } cases[] = {{planted, "ok.csv"}, {"ok.txt", planted}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.text + " " + c.csv);
      ToolRun run = RunProgram(ToolPath(), {"tree", "*", c.text, c.csv}, dir_);
      EXPECT_EQ(255, run.status);
      EXPECT_EQ("The file '" + planted + "' was not opened\n", run.output);
      EXPECT_EQ("root's", ReadFile(Path("secret")));
      EXPECT_EQ("theirs", ReadFile(Path("shared/file")));
      EXPECT_NE(0, access(Path("private/report").c_str(), F_OK));
    }
  }

  // filetally-compare's --csv file likewise (two reports to compare).
  ToolRun reports = RunProgram(ToolPath(), {"tree", "*", "ok.txt", "ok.csv"}, dir_);
  ASSERT_EQ(0, reports.status) << reports.output;
  for (const char* name : {"link", "file", "fifo", "dir/report"}) {
    const std::string planted = "shared/" + std::string(name);
    SCOPED_TRACE(planted);
    ToolRun run =
        RunProgram(FILETALLY_COMPARE_BINARY, {"--csv", planted, "ok.csv", "ok.csv"}, dir_);
    EXPECT_EQ(2, run.status);
    EXPECT_EQ(planted + ": can't be created: Permission denied\n", run.errors);
    EXPECT_EQ("root's", ReadFile(Path("secret")));
    EXPECT_EQ("theirs", ReadFile(Path("shared/file")));
    EXPECT_NE(0, access(Path("private/report").c_str(), F_OK));
  }
}

// What the directory's owner (the other user) has in its own directory.
void PlantOwn(const std::string& dir) {
  int fd = open((dir + "/file").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
  if (fd < 0 || write(fd, "theirs", 6) != 6 || close(fd) != 0) _exit(1);
}

TEST_F(PlantedReportTest, OwnEntriesAndTheDirectoryOwnersAreWritten) {
  MakeDirs(Path("tree"));
  WriteFile(Path("tree/a.bin"), "x");
  const std::string shared = SharedDirectory("shared", 0, 0);
  // The running user's own link (to a file beside the directory), file and
  // named pipe, with a reader on the pipe, and a link to a directory.
  ASSERT_EQ(0, symlink("../mine.txt", Path("shared/link").c_str()));
  MakeDirs(Path("mine"));
  ASSERT_EQ(0, symlink("../mine", Path("shared/dir").c_str()));
  WriteFile(Path("shared/file"), "old old old old old old old old old old old old old");
  ASSERT_EQ(0, mkfifo(Path("shared/fifo").c_str(), 0600));
  int reader = open(Path("shared/fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  // The other user's directory, and a file of theirs in it.
  const std::string theirs = SharedDirectory("theirs", other_, otherGroup_);
  ASSERT_TRUE(AsOtherUser(PlantOwn, theirs));

  const std::string record = "Filename: " + Path("tree/a.bin") + "\n";
  const std::string header = "Filename:, Size:, ";
  ToolRun run = RunProgram(ToolPath(), {"tree", "*", "shared/link", "shared/file"}, dir_);
  EXPECT_EQ(0, run.status) << run.output;
  EXPECT_EQ(0u, ReadFile(Path("mine.txt")).find(record));
  EXPECT_EQ(0u, ReadFile(Path("shared/file")).find(header));
  run = RunProgram(ToolPath(), {"tree", "*", "shared/fifo", "theirs/file"}, dir_);
  EXPECT_EQ(0, run.status) << run.output;
  char buffer[4096];
  ssize_t got = read(reader, buffer, sizeof buffer);
  close(reader);
  ASSERT_GT(got, 0);
  EXPECT_EQ(0u, std::string(buffer, static_cast<size_t>(got)).find(record));
  EXPECT_EQ(0u, ReadFile(Path("theirs/file")).find(header));
  run = RunProgram(ToolPath(), {"tree", "*", "shared/dir/out.txt", "out.csv"}, dir_);
  EXPECT_EQ(0, run.status) << run.output;
  EXPECT_EQ(0u, ReadFile(Path("mine/out.txt")).find(record));

  // filetally-compare's --csv file: the running user's own file.
  run = RunProgram(FILETALLY_COMPARE_BINARY, {"--csv", "shared/file", "theirs/file", "theirs/file"},
                   dir_);
  EXPECT_EQ(0, run.status) << run.errors;
  EXPECT_EQ(0u, ReadFile(Path("shared/file")).find("Change:, Path:, "));
}

}  // namespace
