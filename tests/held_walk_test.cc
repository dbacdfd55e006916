// The Windows build's walk holds each directory it is in or below open
// without delete sharing: while the walk is in a directory, no other
// program can rename it (or remove it, or put a junction in its place).
// Tried under Wine, whose server keeps Windows' sharing rules between
// Windows programs: the rename is asked of Wine's own command interpreter.
// (Wine, like NTFS, also refuses to rename a directory above a process's
// current directory; that a junction swapped in is not followed can't be
// tried, as Wine makes no junctions and shows a Linux symbolic link as a
// plain directory.)  The Linux build checks each step of its walk instead
// (hostile_walk_test).

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/target.h"
#include "tests/test_util.h"

namespace {

class HeldWalkTest : public TempDirTest {};

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Runs Wine's command interpreter with command ("ren ..."), through the wine
// loader that FILETALLY_WINE names, in the tool's Wine prefix; its output
// is dropped.
void RunWineCommand(const std::string& wine, const std::string& command) {
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0) _exit(126);
    execl(wine.c_str(), wine.c_str(), "cmd", "/c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (pid > 0) waitpid(pid, &status, 0);
}

TEST_F(HeldWalkTest, DirectoriesBeingWalkedCantBeRenamed) {
  if (!WindowsBuild()) GTEST_SKIP() << "the Linux build checks each step instead";
  const char* wine = getenv("FILETALLY_WINE");
  if (wine == nullptr) GTEST_SKIP() << "FILETALLY_WINE names the wine loader of the tool's runs";
  // Far more console output from "outer/inner" than the console's buffer
  // and a pipe hold together: with nobody reading the pipe, the tool waits
  // in the middle of "inner" until the test reads it.  The system itself
  // keeps the current directory ("inner") from being renamed; the walk
  // holds "outer" (and "tree") too.
  const int kFiles = 1500;
  MakeDirs(Path("tree/outer/inner"));
  for (int i = 0; i < kFiles; i++) {
    WriteFile(Path("tree/outer/inner/" + std::to_string(i) + std::string(200, 'n')), "x");
  }
  int ends[2];
  ASSERT_EQ(0, pipe(ends));
  pid_t pid = fork();
  if (pid == 0) {
    if (dup2(ends[1], 1) != 1 || chdir(dir_.c_str()) != 0) _exit(126);
    close(ends[0]);
    close(ends[1]);
    std::string tool = ToolPath();
    execl(tool.c_str(), tool.c_str(), "tree", "*.*", "out.txt", "out.csv",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  close(ends[1]);
  // The pipe full: the tool waits on it (a minute at most for Wine).
  int queued = 0;
  for (int wait = 0; wait < 1200 && queued < 65536 - 4096; wait++) {
    usleep(50000);
    if (ioctl(ends[0], FIONREAD, &queued) != 0) break;
  }
  EXPECT_GE(queued, 65536 - 4096);
  usleep(300000);

  for (const char* held : {"tree/outer/inner", "tree/outer"}) {
    RunWineCommand(wine, "ren " + ShownPath(Path(held)) + " renamed");
    EXPECT_TRUE(Exists(Path(held))) << held;
  }
  EXPECT_FALSE(Exists(Path("tree/outer/renamed")));
  EXPECT_FALSE(Exists(Path("tree/renamed")));

  char buffer[65536];
  std::string console;
  ssize_t got;
  while ((got = read(ends[0], buffer, sizeof buffer)) > 0) {
    console.append(buffer, static_cast<size_t>(got));
  }
  close(ends[0]);
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Every file of "inner" reported under its path.
  std::string csv = ReadFile(Path("out.csv"));
  std::string prefix = "\n" + ShownPath(Path("tree/outer/inner")) + "\\";
  size_t rows = 0;
  for (size_t at = csv.find(prefix); at != std::string::npos; at = csv.find(prefix, at + 1)) rows++;
  EXPECT_EQ(static_cast<size_t>(kFiles), rows);
}

}  // namespace
