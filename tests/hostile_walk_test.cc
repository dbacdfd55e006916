// Trees that other users change while the tool walks them, and a working
// directory of any length: every run ends normally with both reports, and
// nothing from outside the tree is ever reported.  These are promises of the
// Linux build; the Windows build's walk stands on the system's directory
// services, which follow links and stop at MAX_PATH.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tests/chain_util.h"
#include "tests/target.h"
#include "tests/test_util.h"

namespace {

// The same sequence of choices on every run (xorshift32).
class Random {
 public:
  explicit Random(uint32_t seed) : state_(seed) {}
  size_t Below(size_t n) {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_ % n;
  }

 private:
  uint32_t state_;
};

// Runs step over and over in a child process, with choices from a fixed
// seed, until StopMutator (or until this process ends).  The child only
// makes system calls.
pid_t StartMutator(const std::function<void(Random*)>& step, uint32_t seed) {
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(0);
    Random random(seed);
    while (true) step(&random);
  }
  return pid;
}

void StopMutator(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// Creates an empty file at at/name; nothing when at/name can't be made.
void Touch(int at, const std::string& name) {
  int fd = openat(at, name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd >= 0) close(fd);
}

class HostileWalkTest : public TempDirTest {
 protected:
  void SetUp() override {
    if (WindowsBuild()) GTEST_SKIP() << "the Windows build walks by the system's services";
    TempDirTest::SetUp();
    MakeDirs(Path("tree"));
    MakeDirs(Path("outside"));
    // What a walk that strays out of the tree would find first.
    for (const char* dir : {"outside/d0", "outside/d1", "outside/d2"}) MakeDirs(Path(dir));
    for (const char* file : {"outside/marker.txt", "outside/d0/marker.txt", "outside/d1/marker.txt",
                             "outside/d2/marker.txt"}) {
      WriteFile(Path(file), "x");
    }
  }

  // Runs the tool over tree once, while the tree may be changing: it ends
  // normally, it has walked the tree (the top directory's "." is there),
  // and neither report nor the console shows an entry from outside.
  void InventoryShowsNothingFromOutside(int run) {
    ToolRun result = RunTool({Path("tree"), "*.*", Path("out.txt"), Path("out.csv")}, dir_);
    ASSERT_EQ(0, result.status) << "run " << run << ": " << result.output << result.errors;
    EXPECT_EQ("", result.errors) << "run " << run;
    std::string csv = ReadFile(Path("out.csv"));
    EXPECT_NE(std::string::npos, csv.find("\n" + Path("tree") + ", 0, ")) << "run " << run;
    for (const std::string& shown : {result.output, ReadFile(Path("out.txt")), csv}) {
      ASSERT_EQ(std::string::npos, shown.find("marker")) << "run " << run << ":\n" << shown;
    }
  }
};

TEST_F(HostileWalkTest, DirectorySwappedWithALinkIsNeverFollowed) {
  // sub, a directory of the tree, and link, a link to a directory outside
  // it, swap places in one step (rename with RENAME_EXCHANGE), over and
  // over, while the tool walks.  Files ahead of them give the swaps time.
  for (int i = 0; i < 40; i++) WriteFile(Path("tree/f" + std::to_string(i) + ".txt"), "x");
  MakeDirs(Path("tree/sub/d0"));
  WriteFile(Path("tree/sub/in.txt"), "x");
  ASSERT_EQ(0, symlink(Path("outside").c_str(), Path("tree/link").c_str()));
  const std::string sub = Path("tree/sub"), link = Path("tree/link");
  pid_t swapper = StartMutator(
      [&](Random*) { renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE); },
      1);
  for (int run = 0; run < 40 && !HasFatalFailure(); run++) InventoryShowsNothingFromOutside(run);
  StopMutator(swapper);
}

// One change to the tree, chosen at random; most choices name an entry that
// is not there at that moment, and then nothing happens.  Directories leave
// the tree for parking (outside it), where marker files appear in them; a
// parked directory comes back only once they are gone again, so the tree
// never holds a marker.  Entries are named relative to their directory,
// reached without following links, so that nothing inside outside (or
// parking) is ever changed through a link.
class Mutator {
 public:
  Mutator(const std::string& tree, const std::string& outside, const std::string& parking)
      : tree_(tree), outside_(outside), parking_(parking) {}

  void Step(Random* random) {
    std::string name;
    int dir = OpenRandomParent(random, &name);
    if (dir < 0) return;
    std::string index = std::to_string(random->Below(3));
    std::string file = "f" + index + ".txt";
    switch (random->Below(6)) {
      case 0: {  // a directory leaves the tree
        std::string parked = parking_ + "/p" + std::to_string(parkedCount_++);
        if (renameat(dir, name.c_str(), AT_FDCWD, parked.c_str()) == 0) {
          parked_.push_back(parked);
          MarkParked(parked, true);
        }
        break;
      }
      case 1: {  // a parked directory comes back somewhere else
        // A few stay out, so that a walk that follows one has time to.
        if (parked_.size() < 4) break;
        size_t which = random->Below(parked_.size());
        MarkParked(parked_[which], false);
        if (renameat(AT_FDCWD, parked_[which].c_str(), dir, name.c_str()) == 0) {
          parked_.erase(parked_.begin() + static_cast<long>(which));
        }
        break;
      }
      case 2:  // a link to a directory outside the tree appears
        symlinkat((random->Below(2) == 0 ? outside_ : outside_ + "/d" + index).c_str(), dir,
                  ("l" + index).c_str());
        break;
      case 3:  // a directory and a link swap places
        renameat2(dir, name.c_str(), dir, ("l" + index).c_str(), RENAME_EXCHANGE);
        break;
      case 4:  // a file becomes a directory or a named pipe
        if (unlinkat(dir, file.c_str(), 0) != 0) break;
        if (random->Below(2) == 0) {
          mkdirat(dir, file.c_str(), 0755);
        } else {
          mkfifoat(dir, file.c_str(), 0644);
        }
        break;
      default:  // and back into a file
        if (unlinkat(dir, file.c_str(), AT_REMOVEDIR) != 0 && unlinkat(dir, file.c_str(), 0) != 0) {
          break;
        }
        Touch(dir, file);
        break;
    }
    close(dir);
  }

 private:
  // Opens a directory zero to two levels below the tree, by names d0..d2,
  // and chooses a name d0..d2 in it.  -1 when it isn't there.
  int OpenRandomParent(Random* random, std::string* name) {
    int dir = open(tree_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (size_t depth = random->Below(3); depth > 0 && dir >= 0; depth--) {
      std::string step = "d" + std::to_string(random->Below(3));
      int next = openat(dir, step.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      close(dir);
      dir = next;
    }
    *name = "d" + std::to_string(random->Below(3));
    return dir;
  }

  // Puts marker files into a parked directory and its subdirectories, or
  // takes them away.  Links are not followed.
  static void MarkParked(const std::string& parked, bool put) {
    int dir = open(parked.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return;
    for (const char* sub : {".", "d0", "d1", "d2"}) {
      int at = openat(dir, sub, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (at < 0) continue;
      if (put) {
        Touch(at, "marker.txt");
      } else {
        unlinkat(at, "marker.txt", 0);
      }
      close(at);
    }
    close(dir);
  }

  std::string tree_, outside_, parking_;
  std::vector<std::string> parked_;
  int parkedCount_ = 0;
};

TEST_F(HostileWalkTest, RandomChangesNeverShowAnythingFromOutside) {
  // Three levels of three directories, eight files in each: enough for a
  // run to span a few scheduler ticks when both processes share a core.
  std::vector<std::string> dirs = {"tree"};
  for (size_t i = 0; i < dirs.size(); i++) {
    if (dirs[i].size() > std::string("tree/d0/d0").size()) continue;
    for (int j = 0; j < 3; j++) dirs.push_back(dirs[i] + "/d" + std::to_string(j));
  }
  for (const std::string& dir : dirs) {
    MakeDirs(Path(dir));
    for (int file = 0; file < 8; file++) {
      WriteFile(Path(dir + "/f" + std::to_string(file) + ".txt"), "x");
    }
  }
  MakeDirs(Path("parking"));
  Mutator mutator(Path("tree"), Path("outside"), Path("parking"));
  pid_t child = StartMutator([&](Random* random) { mutator.Step(random); }, 20240229);
  for (int run = 0; run < 100 && !HasFatalFailure(); run++) InventoryShowsNothingFromOutside(run);
  StopMutator(child);
}

TEST_F(HostileWalkTest, RelativeStartFromAWorkingDirectoryOfAnyLength) {
  // A working directory whose path (over 5000 bytes) is longer than the
  // system gives in one call; the tool is started there with a relative
  // starting directory and relative report names.
  const std::string name(200, 'w');
  MakeChain(dir_, name, 25);
  int back = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(back, 0);
  int here = OpenChainEnd(dir_, name, 25);
  ASSERT_GE(here, 0);
  ASSERT_EQ(0, fchdir(here));
  close(here);
  char* cwd = getcwd(nullptr, 0);
  std::string longPath = cwd != nullptr ? cwd : "";
  free(cwd);
  MakeDirs("start/sub");
  WriteFile("start/sub/in.txt", "x");
  ToolRun result = RunTool({"start", "*.txt", "out.txt", "out.csv"}, ".");
  std::string csv = ReadFile("out.csv");
  ASSERT_EQ(0, fchdir(back));
  close(back);

  EXPECT_GT(longPath.size(), 5000u);
  EXPECT_EQ(0, result.status) << result.output;
  EXPECT_NE(std::string::npos, csv.find(longPath + "/start/sub/in.txt")) << csv.substr(0, 300);
}

}  // namespace
