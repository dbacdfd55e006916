// Mounts that come and go while the tool runs, and a system without /proc,
// each made in a private mount namespace of a child process.  That takes
// root (CAP_SYS_ADMIN): without it each test is skipped, and says so.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/golden_util.h"
#include "tests/target.h"
#include "tests/test_util.h"

namespace {

// Enters a mount namespace of its own, whose mounts are not shared with
// the rest of the system.  False when this process may not.
bool PrivateMounts() {
  return unshare(CLONE_NEWNS) == 0 &&
         mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// The exit code of a child that could not make its namespace.
const int kNoNamespace = 77;

// Runs check in a child process in a private mount namespace: its exit
// status, kNoNamespace when the namespace could not be had.
int InChild(const std::function<int()>& check) {
  pid_t child = fork();
  if (child == 0) _exit(PrivateMounts() ? check() : kNoNamespace);
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Opens name in the current directory as the reader does; true when it was
// opened (and closes it).
bool Opens(const char* name, uint64_t* dev = nullptr) {
  WIN32_FIND_DATAA data = {};
  ReadableFile file;
  if (OpenListedFile(nullptr, name, &data, &file) != OpenResult::kOpened) return false;
  if (dev != nullptr) {
    struct stat st;
    *dev = fstat(file.fd, &st) == 0 ? st.st_dev : 0;
  }
  CloseReadableFile(&file);
  return true;
}

// The subdirectories of dir in the order its listing gives them, which is
// the order the walk goes into them.
std::vector<std::string> ListingOrder(const std::string& dir) {
  std::vector<std::string> names;
  DIR* listing = opendir(dir.c_str());
  if (listing == nullptr) return names;
  while (struct dirent* entry = readdir(listing)) {
    if (entry->d_type == DT_DIR && strcmp(entry->d_name, ".") != 0 &&
        strcmp(entry->d_name, "..") != 0) {
      names.push_back(entry->d_name);
    }
  }
  closedir(listing);
  return names;
}

// The exit code of a run whose lease could not be had.
const int kNoLease = 78;

// For RunToolPrepared: a private mount namespace for the tool, with mount
// made in it first, and a lease on the file leased whose holder runs
// atOpen, in that namespace, at the moment the tool opens the file.  The
// run ends with SIGALRM should the tool hang or walk without end.  The
// tool runs on one core, so that it reads its files on the walk's own
// thread: only then does the walk stand in the file's directory while the
// file is opened (with workers, the walk goes on meanwhile).
std::function<void()> AtOpenOfFile(const std::string& leased, const std::function<bool()>& mount,
                                   const std::function<void()>& atOpen) {
  return [leased, mount, atOpen] {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
      for (size_t cpu = 0; cpu < CPU_SETSIZE; cpu++) {
        if (!CPU_ISSET(cpu, &allowed)) continue;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        sched_setaffinity(0, sizeof one, &one);
        break;
      }
    }
    if (!PrivateMounts()) _exit(kNoNamespace);
    if (!mount()) _exit(126);
    bool granted = false;
    if (LeaseHolder(leased, &granted, atOpen) < 0 || !granted) _exit(kNoLease);
    alarm(60);
  };
}

class MountNamespaceTest : public TempDirTest {};

// A file system mounted over a directory of the tree while the walk is in
// it (as the tool reads the file there), or over one further up, hides the
// rest of that directory: a lookup of its path no longer leads to it,
// though the path's string is the same.  Its rest is left out (the next
// listing, or going back up, finds it gone), nothing of the mounted file
// system is walked, and the walk goes on with the rest of the tree.
TEST_F(MountNamespaceTest, FileSystemMountedOverTheWalkHidesTheRestOfThatDirectory) {
  if (WindowsBuild()) GTEST_SKIP() << "the Linux build's walk";
  struct Case {
    const char* what;
    bool above;  // the mount comes over tree/top, two levels up
  } cases[] = {
      {"over the directory being walked", false},
      {"over a directory above it", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RemoveTree(Path("tree"));
    // The first directory of tree/top/mid holds the file at whose opening
    // the mount comes; in the second case the one walked after it holds
    // the secret (".." from it to mid crosses no mount).
    for (const char* dir : {"tree/top/mid/d0", "tree/top/mid/d1", "tree/z"}) MakeDirs(Path(dir));
    const std::vector<std::string> order = ListingOrder(Path("tree/top/mid"));
    ASSERT_EQ(2u, order.size());
    const std::string mid = Path("tree/top/mid");
    const std::string read = mid + "/" + order[0];
    const std::string mounted = c.above ? Path("tree/top") : read;
    const std::string secret = c.above ? mid + "/" + order[1] : read + "/sub";
    MakeDirs(secret);
    WriteFile(read + "/x.bin", "x");
    WriteFile(secret + "/secret.txt", "x");
    WriteFile(Path("tree/z/w.txt"), "x");
    const std::string marker = Path("mounted");
    unlink(marker.c_str());
    ToolRun run =
        RunToolPrepared({"tree", "*", "out.txt", "out.csv"}, dir_,
                        AtOpenOfFile(
                            read + "/x.bin", [] { return true; },
                            [mounted, marker] {
                              if (mount("tmpfs", mounted.c_str(), "tmpfs", 0, "size=1m") == 0) {
                                WriteFile(mounted + "/planted.txt", "x");
                                WriteFile(marker, "");
                              }
                            }));
    if (run.status == kNoNamespace) GTEST_SKIP() << "no private mount namespace (not root)";
    if (run.status == kNoLease) GTEST_SKIP() << "no lease on this file system";
    ASSERT_EQ(0, access(marker.c_str(), F_OK)) << "the mount never came";
    EXPECT_EQ(0, run.status) << run.output;
    const std::string csv = ReadFile(Path("out.csv"));
    EXPECT_EQ(std::string::npos, csv.find("secret.txt")) << csv;
    EXPECT_EQ(std::string::npos, csv.find("planted.txt")) << csv;
    EXPECT_NE(std::string::npos, csv.find(ShownPath(read + "/x.bin") + ", 1, ")) << csv;
    EXPECT_NE(std::string::npos, csv.find(ShownPath(Path("tree/z/w.txt")) + ", 1, ")) << csv;
  }
}

// A tmpfs in the tree is unmounted while the walk is in the tree, after its
// listing, and a proc instance mounted in its place, which takes the
// tmpfs's device number (handed on at once on the kernels seen here) and
// whose root has the same inode number (1): the walk does not enter it, as
// its mount is not the one the listing saw, so no file of proc is walked
// or opened and the run ends.  In a directory of mode 755 owned by the
// running user (root in CI): who owns a directory says nothing of who
// mounts in it.
TEST_F(MountNamespaceTest, ProcMountedWhereAListedTmpfsWasIsNotWalked) {
  if (WindowsBuild()) GTEST_SKIP() << "the Linux build's walk";
  MakeDirs(Path("home/tree"));
  ASSERT_EQ(0, chmod(Path("home").c_str(), 0755));
  ASSERT_EQ(0, chmod(Path("home/tree").c_str(), 0755));
  for (const char* dir : {"home/tree/d0", "home/tree/d1"}) MakeDirs(Path(dir));
  const std::vector<std::string> order = ListingOrder(Path("home/tree"));
  ASSERT_EQ(2u, order.size());
  const std::string read = Path("home/tree/" + order[0]);
  const std::string mnt = Path("home/tree/" + order[1]);
  WriteFile(read + "/x.bin", "x");
  const std::string marker = Path("swapped");
  ToolRun run = RunToolPrepared(
      {"home/tree", "*", "out.txt", "out.csv"}, dir_,
      AtOpenOfFile(
          read + "/x.bin",
          [mnt] {
            if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "mode=0755,size=1m") != 0) return false;
            MakeDirs(mnt + "/sub");
            WriteFile(mnt + "/f.txt", "x");
            WriteFile(mnt + "/sub/g.txt", "x");
            return true;
          },
          [mnt, marker] {
            struct stat tmpfs, proc;
            if (stat(mnt.c_str(), &tmpfs) != 0 || umount2(mnt.c_str(), MNT_DETACH) != 0 ||
                mount("proc", mnt.c_str(), "proc", 0, nullptr) != 0 ||
                stat(mnt.c_str(), &proc) != 0) {
              return;
            }
            WriteFile(marker, tmpfs.st_dev == proc.st_dev ? "device handed on" : "new device");
          }));
  if (run.status == kNoNamespace) GTEST_SKIP() << "no private mount namespace (not root)";
  if (run.status == kNoLease) GTEST_SKIP() << "no lease on this file system";
  ASSERT_EQ(0, access(marker.c_str(), F_OK)) << "the mounts never changed";
  SCOPED_TRACE(ReadFile(marker));
  EXPECT_EQ(0, run.status) << run.output;
  const std::string csv = ReadFile(Path("out.csv"));
  // The tmpfs's root is reported as an entry of the tree (its listing came
  // first); nothing below it, neither the tmpfs's files nor proc's.
  EXPECT_NE(std::string::npos, csv.find(ShownPath(mnt) + ", 0, ")) << csv;
  EXPECT_EQ(std::string::npos, csv.find(ShownPath(mnt + "/"))) << csv.substr(0, 4000);
  EXPECT_NE(std::string::npos, csv.find(ShownPath(read + "/x.bin") + ", 1, ")) << csv;
}

// A tmpfs whose file was opened is unmounted, and a proc instance mounted
// at once takes its device number: a file of that proc, directly or
// through a link, is still never opened, though a file of the same device
// number was.
TEST_F(MountNamespaceTest, DeviceNumberHandedOnIsNoRealFileSystem) {
  const std::string dir = dir_;
  int status = InChild([&dir] {
    if (chdir(dir.c_str()) != 0 || mkdir("mnt", 0755) != 0) return 2;
    if (mount("tmpfs", "mnt", "tmpfs", 0, "size=1m") != 0) return 3;
    WriteFile(dir + "/mnt/file", "data");
    if (symlink("mnt/self/status", "status") != 0 || !SetCurrentDirectoryA(dir.c_str())) return 4;
    uint64_t tmpfs = 0;
    if (!Opens("mnt/file", &tmpfs)) return 5;
    if (umount2("mnt", MNT_DETACH) != 0 || mount("proc", "mnt", "proc", 0, nullptr) != 0) return 6;
    struct stat proc;
    if (stat("mnt/self/status", &proc) != 0) return 7;
    // Refused whether or not the number was handed on (it is, at once, on
    // the kernels seen here).
    if (Opens("status") || Opens("mnt/self/status")) return 8;
    return 0;
  });
  if (status == kNoNamespace) GTEST_SKIP() << "no private mount namespace (not root)";
  EXPECT_EQ(0, status);
}

// Without /proc (hidden under an empty tmpfs, as in a chroot or a minimal
// container), a file reached through a link, and every other file, keeps
// its digest: opened by its file handle, which root may do.
TEST_F(MountNamespaceTest, WithoutProcEveryFileKeepsItsDigest) {
  if (WindowsBuild()) GTEST_SKIP() << "the Linux build's opener";
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "AddressSanitizer's runtime does not start without /proc";
#endif
  MakeDirs(Path("tree"));
  WriteFile(Path("tree/a.bin"), "x");
  ASSERT_EQ(0, symlink("a.bin", Path("tree/link.bin").c_str()));
  ASSERT_EQ(0, chmod(Path("tree").c_str(), 01777));  // names others may change
  ToolRun run = RunToolPrepared({"tree", "*.bin", "out.txt", "out.csv"}, dir_, [] {
    if (!PrivateMounts()) _exit(kNoNamespace);
    if (mount("tmpfs", "/proc", "tmpfs", 0, "size=1m") != 0) _exit(126);
  });
  if (run.status == kNoNamespace) GTEST_SKIP() << "no private mount namespace (not root)";
  ASSERT_EQ(0, run.status) << run.output;
  const std::string csv = ReadFile(Path("out.csv"));
  for (const char* name : {"a.bin", "link.bin"}) {
    EXPECT_NE(std::string::npos, csv.find(ShownPath(Path(std::string("tree/") + name)) + ", 1, "))
        << name;
  }
  // The digest of "x", twice: the file and the link.
  size_t first = csv.find("9dd4e461268c8034f5c8564e155c67a6");
  ASSERT_NE(std::string::npos, first) << csv;
  EXPECT_NE(std::string::npos, csv.find("9dd4e461268c8034f5c8564e155c67a6", first + 1)) << csv;
}

}  // namespace
