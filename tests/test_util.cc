/*
 * Gives the tests temporary trees, files with chosen times, time zones, changed permissions and
 * runs of the tool in a child process. A run forks, redirects the child's output into files in a
 * fresh temporary directory, calls the caller's prepare step and executes the program; the parent
 * waits, reads the files back and removes the directory. TZ and the effective capabilities are
 * state of the calling process, so the helpers that change them around a callback put them back
 * afterwards. Zone conversions all go through InZone, while a run sets TZ in the child alone.
 */
#include "tests/test_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

// FILETALLY_TOOL runs another build of the tool (tests/target.h).
std::string ToolPath() {
  const char* tool = getenv("FILETALLY_TOOL");
  // An empty FILETALLY_TOOL counts as unset.
  return tool != nullptr && tool[0] != '\0' ? tool : FILETALLY_BINARY;
}

std::string SourcePath(const std::string& relative) {
  return std::string(FILETALLY_SOURCE_DIR) + "/" + relative;
}

std::string MakeTempDir() {
  const char* base = getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/filetally-test-XXXXXX";
  // mkdtemp writes the chosen name over the X's, so it needs a writable buffer with its own
  // terminating zero.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp: " << strerror(errno);
    // The empty path returned here is one that RemoveTree ignores, so cleaning up after a failure
    // does nothing.
    return std::string();
  }
  return buffer.data();
}

std::string MakeTempDirOnTmpfs() {
  const unsigned kTmpfs = 0x01021994;
  struct statfs fs;
  // Having no tmpfs is no test failure: unlike MakeTempDir, this returns an empty string without
  // reporting anything.
  if (statfs("/dev/shm", &fs) != 0 || static_cast<unsigned>(fs.f_type) != kTmpfs) return "";
  char pattern[] = "/dev/shm/filetally-test-XXXXXX";
  return mkdtemp(pattern) != nullptr ? pattern : "";
}

namespace {

// Empties the directory open as dirFd, depth first, by names relative to
// it, so that no path length limit applies.
void RemoveContents(int dirFd) {
  // fdopendir takes over dirFd, and closedir closes it at the end; only when fdopendir fails is it
  // closed by hand.
  DIR* dir = fdopendir(dirFd);
  if (dir == nullptr) {
    close(dirFd);
    return;
  }
  // The names are collected before anything is deleted, so that removing entries can't disturb the
  // reading of the directory.
  std::vector<std::string> names;
  while (struct dirent* entry = readdir(dir)) {
    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
      names.push_back(entry->d_name);
    }
  }
  for (const std::string& name : names) {
    struct stat st;
    // Without following links, a link to a directory is seen as a link and unlinked, and what it
    // points to is left alone.
    if (fstatat(dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      // A test may have left the directory without permissions; its owner must be able to list it
      // and delete in it.
      fchmodat(dirfd(dir), name.c_str(), 0700, 0);
      int child = openat(dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
      if (child >= 0) RemoveContents(child);
      unlinkat(dirfd(dir), name.c_str(), AT_REMOVEDIR);
    } else {
      unlinkat(dirfd(dir), name.c_str(), 0);
    }
  }
  closedir(dir);
}

}  // namespace

void RemoveTree(const std::string& path) {
  if (path.empty()) return;
  // O_NOFOLLOW makes the open fail when path itself is a link, so the target is not emptied.
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (fd >= 0) RemoveContents(fd);
  rmdir(path.c_str());
}

void WriteFile(const std::string& path, const std::string& contents) {
  // Existing contents are replaced. A failed ASSERT here returns from this function only; the
  // calling test goes on unless it checks for it.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
  ASSERT_TRUE(out.good()) << "can't write " << path;
}

void MakeSocketFile(const std::string& path) {
  struct sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  // The strict comparison leaves room for the terminating zero, which the copy below includes.
  ASSERT_LT(path.size(), sizeof address.sun_path) << path;
  memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0) << strerror(errno);
  // The file stays when the socket is closed.
  EXPECT_EQ(0, bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address))
      << path << ": " << strerror(errno);
  close(fd);
}

std::string ReadFile(const std::string& path) {
  // A file that is missing or can't be opened reads as an empty string, just like an empty one.
  std::ifstream in(path, std::ios::binary);
  std::stringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

void MakeDirs(const std::string& path) {
  // The search starts at 1 to skip a leading '/', which would give an empty prefix. For "/a/b" the
  // prefixes are "/a" and, when no further slash is found, the whole path.
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    std::string prefix = path.substr(0, slash);
    if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) {
      ADD_FAILURE() << "mkdir " << prefix << ": " << strerror(errno);
      return;
    }
    if (slash == std::string::npos) return;
  }
}

void SetTimes(const std::string& path, long long accessTime, long long writeTime) {
  // The order is fixed by utimensat: access time first, then write time. The nanoseconds are set
  // to 0.
  struct timespec times[2] = {{static_cast<time_t>(accessTime), 0},
                              {static_cast<time_t>(writeTime), 0}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW))
      << path << ": " << strerror(errno);
}

long long BirthTime(const std::string& path) {
  struct statx st;
  if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &st) != 0) return 0;
  // statx can succeed without supplying a birth time, so the returned mask has to be checked.
  return (st.stx_mask & STATX_BTIME) ? st.stx_btime.tv_sec : 0;
}

void SetZone(const std::string& tz) {
  setenv("TZ", tz.c_str(), 1);
  // localtime_r is not required to look at TZ again by itself, so the change is made effective
  // here.
  tzset();
}

void InZone(const std::string& tz, const std::function<void()>& fn) {
  const char* saved = getenv("TZ");
  // The value is copied because setenv may overwrite or free the string that getenv returned. An
  // unset TZ and an empty one are told apart by the pointer.
  std::string previous = saved != nullptr ? saved : "";
  SetZone(tz);
  fn();
  if (saved != nullptr) {
    SetZone(previous);
  } else {
    unsetenv("TZ");
    tzset();
  }
}

struct tm LocalTimeIn(long long unixSeconds, const std::string& tz) {
  struct tm parts = {};
  InZone(tz, [unixSeconds, &parts] {
    time_t t = static_cast<time_t>(unixSeconds);
    localtime_r(&t, &parts);
  });
  return parts;
}

std::string StampOf(const struct tm& parts) {
  char buffer[64];
  // struct tm counts months from 0 and years from 1900. Nothing is padded, so five past nine on
  // January 5, 2024 is "1/5/2024 9:5".
  snprintf(buffer, sizeof buffer, "%d/%d/%d %d:%d", parts.tm_mon + 1, parts.tm_mday,
           parts.tm_year + 1900, parts.tm_hour, parts.tm_min);
  return buffer;
}

std::string Stamp(long long unixSeconds, const std::string& tz) {
  return StampOf(LocalTimeIn(unixSeconds, tz));
}

ToolRun RunTool(const std::vector<std::string>& args, const std::string& cwd,
                const std::string& tz) {
  return RunToolPrepared(
      args, cwd, [] {}, tz);
}

ToolRun RunToolPrepared(const std::vector<std::string>& args, const std::string& cwd,
                        const std::function<void()>& prepare, const std::string& tz) {
  return RunProgramPrepared(ToolPath(), args, cwd, prepare, tz);
}

ToolRun RunProgramPrepared(const std::string& program, const std::vector<std::string>& args,
                           const std::string& cwd, const std::function<void()>& prepare,
                           const std::string& tz) {
  // The status stays -1 when fork or waitpid fails or a signal ends the child.
  ToolRun run{-1, std::string(), std::string()};
  std::string dir = MakeTempDir();
  std::string outPath = dir + "/stdout", errPath = dir + "/stderr";
  pid_t pid = fork();
  if (pid == 0) {
    // Both files are opened before chdir, so a relative TMPDIR still leads to the directory the
    // parent made.
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // _exit ends the child without running the exit handlers or flushing the stream buffers it
    // inherited from the test process. Status 126 stands for a failed setup, 127 for a program
    // that could not be started.
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    setenv("TZ", tz.c_str(), 1);
    prepare();
    std::vector<char*> argv;
    std::string tool = program;
    argv.push_back(&tool[0]);
    // execv wants pointers to writable characters. The copies are complete before any address is
    // taken and are not resized afterwards, so the pointers in argv stay valid.
    std::vector<std::string> copies(args);
    for (std::string& arg : copies) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    // execv does not search PATH, and a relative program path is resolved from cwd, which is
    // already in force.
    execv(tool.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    run.status = WEXITSTATUS(status);
  }
  // The child has been waited for by now, so what it wrote is complete.
  run.output = ReadFile(outPath);
  run.errors = ReadFile(errPath);
  RemoveTree(dir);
  return run;
}

namespace {

// The capabilities that let root past mode bits; both are in the first of
// the two 32-bit words of a capability set.
const int kPermissionOverrides[] = {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH};

// Takes the two out of the effective set, or puts back those of them that
// the permitted set holds.  There is no wrapper for these calls in the C
// library.
bool SetPermissionOverride(bool on) {
  struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  struct __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, sets) != 0) return false;
  for (int capability : kPermissionOverrides) {
    const unsigned bit = CAP_TO_MASK(capability);
    if (!on) {
      // The permitted set is left as it is, which is what allows the bit to be raised again later.
      sets[0].effective &= ~bit;
    } else if (sets[0].permitted & bit) {
      sets[0].effective |= bit;
    }
  }
  return syscall(SYS_capset, &header, sets) == 0;
}

}  // namespace

bool WithoutPermissionOverride(const std::function<void()>& fn) {
  if (!SetPermissionOverride(false)) return false;
  fn();
  // The result is also false when fn did run but the capabilities could not be put back.
  return SetPermissionOverride(true);
}

void DropPermissionOverrideBeforeExec() {
  // Only root is given the bounding set's capabilities by exec; dropping
  // from it takes CAP_SETPCAP, which root has and other users have not.
  if (geteuid() == 0) {
    for (int capability : kPermissionOverrides) {
      // A capability already missing from the bounding set is skipped, as there is nothing to
      // drop.
      if (prctl(PR_CAPBSET_READ, capability) == 1 && prctl(PR_CAPBSET_DROP, capability) != 0) {
        _exit(126);
      }
    }
  }
  if (!SetPermissionOverride(false)) _exit(126);
}

void TempDirTest::SetUp() { dir_ = MakeTempDir(); }

// If SetUp could not make the directory, dir_ is empty and nothing is removed.
void TempDirTest::TearDown() { RemoveTree(dir_); }

const char* const kFullRcValues[kVersionFieldCount] = {"Example Corp.",
                                                       "Inventory fixture, with a comma",
                                                       "1.2.3.4",
                                                       "full",
                                                       "\u00a9 2024 Example Corp.",
                                                       "full.exe",
                                                       "Caf\u00e9 Inventory",
                                                       "1.2",
                                                       "Line one\nLine two",
                                                       "Example\u00ae and Fixture\u2122",
                                                       "",
                                                       "Zo\u00eb's build \U0001D11E"};

namespace {

// Whether the lease holder of LeaseHolder was asked to give its lease up:
// the child's own, set by its handler.
volatile sig_atomic_t leaseBroken = 0;

// A handler may do very little, so it just sets the flag that the child's loop polls.
void NoteLeaseBreak(int) { leaseBroken = 1; }

}  // namespace

pid_t LeaseHolder(const std::string& path, bool* leased, const std::function<void()>& atBreak) {
  int ready[2];
  *leased = false;
  if (pipe(ready) != 0) return -1;
  pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    // The handler has to be in place before the lease is taken, because SIGIO ends a process by
    // default.
    struct sigaction action = {};
    action.sa_handler = NoteLeaseBreak;
    sigaction(SIGIO, &action, nullptr);
    int held = open(path.c_str(), O_RDONLY);
    // If the open failed, held is -1, fcntl fails too, and the parent is told 'n'.
    const char granted = fcntl(held, F_SETLEASE, F_WRLCK) == 0 ? 'y' : 'n';
    if (write(ready[1], &granted, 1) != 1 || granted != 'y') _exit(1);
    // 120000 waits of a millisecond make about two minutes; the signal cuts the current wait
    // short.
    for (int i = 0; i < 120000 && !leaseBroken; i++) usleep(1000);
    if (!leaseBroken) _exit(2);
    // The opener is blocked until the unlock below, but the kernel breaks the lease by force after
    // its lease-break time, so atBreak has to finish before that.
    if (atBreak) atBreak();
    fcntl(held, F_SETLEASE, F_UNLCK);
    _exit(0);
  }
  // With the parent's write end closed, read returns 0 instead of blocking if the child dies
  // before it answers.
  close(ready[1]);
  char granted = 'n';
  *leased = child > 0 && read(ready[0], &granted, 1) == 1 && granted == 'y';
  close(ready[0]);
  // The pid is returned even when the lease was refused, and the child is not waited for here, so
  // the caller has to reap it.
  return child;
}
