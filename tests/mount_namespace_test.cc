// Mounts that come and go while the tool runs, and a system without /proc,
// each made in a private mount namespace of a child process.  That takes
// root (CAP_SYS_ADMIN): without it each test is skipped, and says so.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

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

class MountNamespaceTest : public TempDirTest {};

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
