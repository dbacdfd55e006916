// The pseudo-file-system check and the identity of open files (Linux).

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/filesystem_linux.h"
#include "platform/platform.h"
#include "tests/test_util.h"

namespace {

TEST(PseudoFileSystemTest, KnownByType) {
  struct Case {
    const char* name;
    unsigned long type;
    bool pseudo;
  } cases[] = {
      {"proc", 0x9fa0, true},           {"sysfs", 0x62656572, true},
      {"debugfs", 0x64626720, true},    {"tracefs", 0x74726163, true},
      {"securityfs", 0x73636673, true}, {"cgroup", 0x27e0eb, true},
      {"cgroup2", 0x63677270, true},    {"configfs", 0x62656570, true},
      {"efivarfs", 0xde5e81e4, true},   {"bpf", 0xcafe4a11, true},
      {"pstore", 0x6165676c, true},     {"ext4", 0xef53, false},
      {"xfs", 0x58465342, false},       {"btrfs", 0x9123683e, false},
      {"tmpfs", 0x01021994, false},     {"nfs", 0x6969, false},
      {"fuse", 0x65735546, false},      {"overlay", 0x794c7630, false},
  };
  for (const Case& c : cases) {
    // All other fields stay zero, so the type alone can decide the answer, and no such file system
    // has to be mounted.
    struct statfs fs = {};
    // The width and sign of f_type depend on the architecture: where it is a signed 32-bit field,
    // a value above 0x7fffffff, such as 0xde5e81e4, becomes negative here.
    fs.f_type = static_cast<decltype(fs.f_type)>(c.type);
    EXPECT_EQ(c.pseudo, IsPseudoFileSystem(fs)) << c.name;
  }
}

class FileSystemTest : public TempDirTest {};

// The ordinary file is asked both first and last, so an answer carried over from /proc or /sys
// would fail the last row.
TEST_F(FileSystemTest, EachFileIsAskedItself) {
  WriteFile(Path("file"), "x");
  struct Case {
    std::string path;
    bool pseudo;
  } cases[] = {{Path("file"), false},
               {"/proc/self/status", true},
               {"/sys/kernel", true},
               {Path("file"), false}};
  for (const Case& c : cases) {
    // O_PATH: the files are looked at, never opened for reading.
    int fd = open(c.path.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0 && c.path == "/sys/kernel") continue;  // a container without sysfs
    // A failed open must stop the test here: descriptor -1 counts as pseudo, so a "true" row would
    // pass without its file being looked at.
    ASSERT_GE(fd, 0) << c.path;
    EXPECT_EQ(c.pseudo, OnPseudoFileSystem(fd)) << c.path;
    close(fd);
  }
  // A file system that can't be asked is taken for a pseudo one.
  EXPECT_TRUE(OnPseudoFileSystem(-1));
}

TEST_F(FileSystemTest, SameFileComparesIdentityWhateverTheKind) {
  WriteFile(Path("a"), "");
  WriteFile(Path("b"), "");
  ASSERT_EQ(0, link(Path("a").c_str(), Path("hard").c_str()));
  ASSERT_EQ(0, symlink("a", Path("soft").c_str()));
  ASSERT_EQ(0, mkfifo(Path("fifo").c_str(), 0600));
  ASSERT_EQ(0, mkfifo(Path("other-fifo").c_str(), 0600));
  struct Case {
    std::string first, second;
    bool same;
  } cases[] = {
      {Path("a"), Path("a"), true},
      {Path("a"), Path("hard"), true},
      {Path("soft"), Path("a"), true},
      {Path("a"), Path("b"), false},
      {Path("fifo"), Path("fifo"), true},
      {Path("fifo"), Path("other-fifo"), false},
      {Path("fifo"), Path("a"), false},
      // Devices by the device they are, whichever node names them.
      {"/dev/null", "/dev/null", true},
      {"/dev/null", "/dev/zero", false},
      {"/dev/null", Path("a"), false},
  };
  for (const Case& c : cases) {
    // Read and write, so that opening a named pipe does not wait.
    FILE* first = fopen(c.first.c_str(), "r+");
    FILE* second = fopen(c.second.c_str(), "r+");
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    EXPECT_EQ(c.same, SameFile(first, second)) << c.first << " " << c.second;
    EXPECT_EQ(c.first == "/dev/null", IsNullDevice(first)) << c.first;
    fclose(first);
    fclose(second);
  }
  // The two ends of one pipe.
  int ends[2];
  ASSERT_EQ(0, pipe(ends));
  FILE* reading = fdopen(ends[0], "r");
  FILE* writing = fdopen(ends[1], "w");
  EXPECT_TRUE(SameFile(reading, writing));
  EXPECT_FALSE(IsNullDevice(writing));
  fclose(reading);
  fclose(writing);
}

}  // namespace
