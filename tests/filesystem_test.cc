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
    struct statfs fs = {};
    fs.f_type = static_cast<decltype(fs.f_type)>(c.type);
    EXPECT_EQ(c.pseudo, IsPseudoFileSystem(fs)) << c.name;
  }
}

// The device of the file open as fd.
dev_t DeviceOf(int fd) {
  struct stat st;
  EXPECT_EQ(0, fstat(fd, &st));
  return st.st_dev;
}

class FileSystemTest : public TempDirTest {};

TEST_F(FileSystemTest, DescriptorsAreAskedOncePerDevice) {
  WriteFile(Path("file"), "x");
  struct Case {
    std::string path;
    bool pseudo;
  } cases[] = {{Path("file"), false}, {"/proc/self/status", true}, {"/sys/kernel", true}};
  for (const Case& c : cases) {
    // O_PATH: the files are looked at, never opened for reading.
    int fd = open(c.path.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0 && c.path == "/sys/kernel") continue;  // a container without sysfs
    ASSERT_GE(fd, 0) << c.path;
    dev_t dev = DeviceOf(fd);
    EXPECT_EQ(c.pseudo, OnPseudoFileSystem(fd, dev)) << c.path;
    close(fd);
    // Remembered: no descriptor is needed for that device any more.
    EXPECT_EQ(c.pseudo, OnPseudoFileSystem(-1, dev)) << c.path;
  }
  // A device not seen before whose file system can't be asked is taken for
  // a pseudo file system, and nothing is remembered of it.
  EXPECT_TRUE(OnPseudoFileSystem(-1, static_cast<dev_t>(-1)));
}

TEST_F(FileSystemTest, EntriesAreAnsweredForTheirOwnDevice) {
  WriteFile(Path("file"), "x");
  ASSERT_EQ(0, symlink("/proc/self/status", Path("status").c_str()));
  int back = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(back, 0);
  ASSERT_EQ(0, chdir(dir_.c_str()));
  struct stat file, status, link;
  ASSERT_EQ(0, stat("file", &file));
  ASSERT_EQ(0, stat("status", &status));
  ASSERT_EQ(0, lstat("status", &link));
  EXPECT_FALSE(OnPseudoFileSystemAt("file", false, file.st_dev));
  EXPECT_TRUE(OnPseudoFileSystemAt("status", true, status.st_dev));
  // A link is looked at itself unless it is to be followed.
  EXPECT_FALSE(OnPseudoFileSystemAt("status", false, link.st_dev));
  // An entry found on another device than its listing showed was swapped
  // meanwhile, and one that is gone can't be looked at: neither is read.
  EXPECT_TRUE(OnPseudoFileSystemAt("file", false, status.st_dev + 12345));
  EXPECT_TRUE(OnPseudoFileSystemAt("missing", false, file.st_dev + 12345));
  EXPECT_EQ(0, fchdir(back));
  close(back);
}

TEST_F(FileSystemTest, SameRegularFileComparesIdentity) {
  WriteFile(Path("a"), "");
  WriteFile(Path("b"), "");
  ASSERT_EQ(0, link(Path("a").c_str(), Path("hard").c_str()));
  ASSERT_EQ(0, symlink("a", Path("soft").c_str()));
  struct Case {
    std::string first, second;
    bool same;
  } cases[] = {
      {Path("a"), Path("a"), true},      {Path("a"), Path("hard"), true},
      {Path("soft"), Path("a"), true},   {Path("a"), Path("b"), false},
      {"/dev/null", "/dev/null", false},  // no regular file
  };
  for (const Case& c : cases) {
    FILE* first = fopen(c.first.c_str(), "r");
    FILE* second = fopen(c.second.c_str(), "r");
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    EXPECT_EQ(c.same, SameRegularFile(first, second)) << c.first << " " << c.second;
    fclose(first);
    fclose(second);
  }
}

}  // namespace
