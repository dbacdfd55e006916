// The Linux file-system, time and memory services.

#include "platform/platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <string>

#include "platform/files_linux.h"
#include "platform/search_linux.h"
#include "tests/test_util.h"

namespace {

// Checks the Windows-style calls that the Linux platform layer offers: mask matching, tick and
// calendar arithmetic, paths and the current directory, directory searches, and the opening of
// listed files. Expected values come from tables of cases or from direct system calls on files
// that the test has just made. The first tests, on masks and times, need no files. The rest run in
// a fixture that makes a temporary directory current, so that bare names reach the files made
// there. The current directory is state of the whole process, so the fixture puts it back after
// each test.
TEST(MaskTest, Matches) {
  // The rows fix the dialect: a final ".*" also matches a name without a dot, so "readme.*" takes
  // "README"; "?" takes exactly one character, so "?.txt" refuses ".txt"; brackets and backslashes
  // stand for themselves, unlike in a shell pattern.
  struct Case {
    const char* mask;
    const char* name;
    bool match;
  } cases[] = {
      {"*.*", "readme", true},
      {"*.*", ".", true},
      {"*.*", "..", true},
      {"*.*", "a.b.c", true},
      {"*", "..", true},
      {"*", "", true},
      {"*.dll", "A.DLL", true},
      {"*.dll", "x.dll", true},
      {"*.dll", "x.dll.bak", false},
      {"*.dll", "dll", false},
      {"*.DlL", "core.dll", true},
      {"?.txt", "a.txt", true},
      {"?.txt", "ab.txt", false},
      {"?.txt", ".txt", false},
      {"[ab].txt", "a.txt", false},
      {"[ab].txt", "[ab].txt", true},
      {"a\\b", "a\\b", true},
      {"a\\b", "ab", false},
      {"readme.*", "README", true},
      {"readme.*", "readme.md", true},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"*a", "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", false},
      {"\xc3\xa9*", "\xc3\xa9t\xc3\xa9", true},   // bytes, passed through
      {"\xc3\xa9*", "\xc3\x89t\xc3\xa9", false},  // no case folding beyond ASCII
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.match, MatchMask(c.mask, c.name)) << c.mask << " / " << c.name;
  }
}

// FILETIME holds the low half first. The cast to DWORD drops the upper 32 bits, so
// 0x8000000000000000 becomes low 0 and high 0x80000000.
FILETIME Ticks(uint64_t ticks) {
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

// FILETIME counts steps of 100 ns from 1601, 11644473600 seconds before the Unix epoch, so second
// 0 gives 116444736000000000 ticks. Seconds must not be below -11644473600: the sum would be
// negative and turn into a huge unsigned number.
uint64_t TicksOfUnix(int64_t seconds) {
  return static_cast<uint64_t>(seconds + 11644473600LL) * 10000000ULL;
}

TEST(TimeTest, SplitsIntoCalendarFields) {
  // The day of week stands before the day and counts from Sunday as 0, so {1970, 1, 4, 1, ...} is
  // Thursday, 1 January. In the third row 7890000 ticks of 100 ns are the 789 milliseconds.
  struct Case {
    uint64_t ticks;
    SYSTEMTIME expected;  // year, month, day of week, day, hour, minute, second, ms
  } cases[] = {
      {0, {1601, 1, 1, 1, 0, 0, 0, 0}},
      {TicksOfUnix(0), {1970, 1, 4, 1, 0, 0, 0, 0}},
      {TicksOfUnix(951827696) + 7890000, {2000, 2, 2, 29, 12, 34, 56, 789}},
      {TicksOfUnix(1735689599), {2024, 12, 2, 31, 23, 59, 59, 0}},
      {TicksOfUnix(4107542400), {2100, 3, 1, 1, 0, 0, 0, 0}},  // 2100 is no leap year
      {0x7FFFFFFFFFFFFFFFULL, {30828, 9, 4, 14, 2, 48, 5, 477}},
  };
  for (const Case& c : cases) {
    FILETIME time = Ticks(c.ticks);
    SYSTEMTIME got = {};
    ASSERT_TRUE(FileTimeToSystemTime(&time, &got)) << c.ticks;
    const SYSTEMTIME& e = c.expected;
    EXPECT_EQ(e.wYear, got.wYear) << c.ticks;
    EXPECT_EQ(e.wMonth, got.wMonth) << c.ticks;
    EXPECT_EQ(e.wDayOfWeek, got.wDayOfWeek) << c.ticks;
    EXPECT_EQ(e.wDay, got.wDay) << c.ticks;
    EXPECT_EQ(e.wHour, got.wHour) << c.ticks;
    EXPECT_EQ(e.wMinute, got.wMinute) << c.ticks;
    EXPECT_EQ(e.wSecond, got.wSecond) << c.ticks;
    EXPECT_EQ(e.wMilliseconds, got.wMilliseconds) << c.ticks;
  }
  // One tick past the last row of the table: with the top bit set the count no longer fits a
  // signed 64-bit number, and the conversion must fail.
  FILETIME tooLarge = Ticks(0x8000000000000000ULL);
  SYSTEMTIME unused;
  EXPECT_FALSE(FileTimeToSystemTime(&tooLarge, &unused));
}

TEST(TimeTest, LocalTimeUsesTheOffsetInForceAtThatTime) {
  // Central European rules, spelled out so that no zone database is needed.
  SetZone("CET-1CEST,M3.5.0,M10.5.0/3");
  // Both rows run in one zone, so a conversion that applied a single offset, such as today's, to
  // every time would get one of them wrong by an hour.
  struct Case {
    int64_t unixSeconds;
    int64_t offsetSeconds;
  } cases[] = {
      {1704067200, 3600},  // 2024-01-01: winter time
      {1719792000, 7200},  // 2024-07-01: summer time
  };
  for (const Case& c : cases) {
    FILETIME utc = Ticks(TicksOfUnix(c.unixSeconds)), local;
    ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &local));
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    uint64_t ticks = (static_cast<uint64_t>(local.dwHighDateTime) << 32) | local.dwLowDateTime;
    EXPECT_EQ(TicksOfUnix(c.unixSeconds + c.offsetSeconds), ticks);
  }
  // A time that would fall before 1601 once shifted can't be converted.
  SetZone("XXX5");  // UTC-5
  FILETIME first = Ticks(0), local;
  EXPECT_FALSE(FileTimeToLocalFileTime(&first, &local));
  // Leaves UTC in force, not XXX5, for whatever runs next.
  SetZone("UTC");
}

class DirectoryTest : public TempDirTest {
 protected:
  // The base class goes first because dir_ is used here. The old directory is noted before the
  // change, since TearDown has no other way to find it.
  void SetUp() override {
    TempDirTest::SetUp();
    char buffer[4096];
    DWORD length = GetCurrentDirectoryA(sizeof buffer, buffer);
    ASSERT_GT(length, 0u);
    start_.assign(buffer, length);
    ASSERT_TRUE(SetCurrentDirectoryA(dir_.c_str()));
  }
  // The process leaves dir_ before the base class tears down, so it isn't standing in the
  // temporary directory by then.
  void TearDown() override {
    SetCurrentDirectoryA(start_.c_str());
    TempDirTest::TearDown();
  }
  // The absolute path that was current before the test, without a terminator counted in.
  std::string start_;
};

// On success the returned length leaves out the terminator, so it can size the string directly.
// That holds only for results that fit the buffer; a longer one would return the size needed
// instead.
std::string FullPath(const char* name) {
  char buffer[8192];
  DWORD length = GetFullPathNameA(name, sizeof buffer, buffer, nullptr);
  return std::string(buffer, length);
}

TEST_F(DirectoryTest, FullPathsAreNormalised) {
  // The expected result for "..": dir_ up to its last slash. This needs dir_ to lie at least two
  // levels deep, since "/x" would give an empty string rather than "/".
  std::string parent = dir_.substr(0, dir_.rfind('/'));
  // Names are worked out as text: "a/./b/../c" resolves although none of these directories exist.
  // Repeated and trailing slashes go, and ".." at the root stays at the root.
  struct Case {
    const char* name;
    std::string expected;
  } cases[] = {
      {"a", dir_ + "/a"},       {".", dir_},        {"..", parent}, {"a/./b/../c", dir_ + "/a/c"},
      {"a//b/", dir_ + "/a/b"}, {"/x//y/", "/x/y"}, {"/..", "/"},   {"/", "/"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, FullPath(c.name)) << c.name;
  // An empty name gives 0, and the null buffer must go untouched although a size of 256 is passed
  // with it.
  EXPECT_EQ(0u, GetFullPathNameA("", 256, nullptr, nullptr));
}

// The two outcomes count differently: a refusal returns the size with the terminator, a success
// the length without it. For a dir_ of 10 characters, "/name" makes 15, so the small buffer gets
// 16 and the exact one 15. The directory check needs dir_ to have at least 8 characters, or it
// would fit the buffer.
TEST_F(DirectoryTest, TooSmallBuffersGetTheSizeNeeded) {
  std::string expected = dir_ + "/name";
  char buffer[8] = "unused";
  EXPECT_EQ(expected.size() + 1, GetFullPathNameA("name", sizeof buffer, buffer, nullptr));
  EXPECT_STREQ("unused", buffer);
  EXPECT_EQ(dir_.size() + 1, GetCurrentDirectoryA(sizeof buffer, buffer));
  EXPECT_STREQ("unused", buffer);

  // The smallest buffer that must succeed, with one byte for the terminator; a check that is off
  // by one would show here.
  std::string exact(expected.size() + 1, '\0');
  LPSTR filePart = nullptr;
  EXPECT_EQ(expected.size(),
            GetFullPathNameA("name", static_cast<DWORD>(exact.size()), &exact[0], &filePart));
  EXPECT_STREQ(expected.c_str(), exact.c_str());
  // filePart points into exact at the last component, so it is valid only while exact lives
  // unchanged.
  EXPECT_STREQ("name", filePart);
}

TEST_F(DirectoryTest, EntersRelativeAbsoluteAndParentDirectories) {
  MakeDirs(Path("a/b"));
  EXPECT_TRUE(SetCurrentDirectoryA("a/b"));
  EXPECT_EQ(dir_ + "/a/b", FullPath("."));
  EXPECT_TRUE(SetCurrentDirectoryA(".."));
  EXPECT_EQ(dir_ + "/a", FullPath("."));
  EXPECT_FALSE(SetCurrentDirectoryA("missing"));
  // A failed change must leave the remembered path as it was, not half moved to "missing".
  EXPECT_EQ(dir_ + "/a", FullPath("."));
  WriteFile(Path("a/file"), "x");
  EXPECT_FALSE(SetCurrentDirectoryA("file"));
  EXPECT_TRUE(SetCurrentDirectoryA(dir_.c_str()));
  char physical[4096];
  // Asks the kernel itself, to show that the process has really moved and not just the path that
  // FullPath builds on. The comparison needs dir_ to be free of symbolic links, because getcwd
  // returns the resolved path.
  ASSERT_NE(nullptr, getcwd(physical, sizeof physical));
  EXPECT_EQ(dir_, physical);
}

TEST_F(DirectoryTest, LinkedStartingDirectoryKeepsTheGivenPath) {
  MakeDirs(Path("real/sub"));
  ASSERT_EQ(0, symlink("real", Path("link").c_str()));
  EXPECT_TRUE(SetCurrentDirectoryA("link/sub"));
  EXPECT_EQ(dir_ + "/link/sub", FullPath("."));
  EXPECT_TRUE(SetCurrentDirectoryA(Path("link").c_str()));
  // The path keeps the link's name, so it can't prove where the process stands. Equal inode
  // numbers of "." and "real" do.
  struct stat here, real;
  ASSERT_EQ(0, stat(".", &here));
  ASSERT_EQ(0, stat(Path("real").c_str(), &real));
  EXPECT_EQ(real.st_ino, here.st_ino);
}

// Collects what a search yields, by name.
std::map<std::string, WIN32_FIND_DATAA> Search(const char* mask) {
  std::map<std::string, WIN32_FIND_DATAA> found;
  WIN32_FIND_DATAA entry;
  // The first call already delivers an entry, hence the do-while: a plain while loop on
  // FindNextFileA would lose it.
  HANDLE search = FindFirstFileA(mask, &entry);
  // A mask that matches nothing ends here with an empty map, which the "*.none" check relies on.
  // There is no handle to close in that case.
  if (search == INVALID_HANDLE_VALUE) return found;
  do {
    // Checked before the insertion, because the map would otherwise swallow an entry that is
    // delivered twice.
    EXPECT_EQ(0u, found.count(entry.cFileName)) << entry.cFileName;
    found[entry.cFileName] = entry;
  } while (FindNextFileA(search, &entry));
  EXPECT_TRUE(FindClose(search));
  return found;
}

// The inverse of Ticks, so that times compare as one number.
uint64_t TicksOf(const FILETIME& t) {
  return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

TEST_F(DirectoryTest, SearchDescribesEachKindOfEntry) {
  MakeDirs(Path("dir"));
  WriteFile(Path("file.txt"), "12345");
  SetTimes(Path("file.txt"), 1000000000, 1100000000);
  // A size of 5 * 2^32 + 1 bytes needs both halves of the size: high 5, low 1. A search that
  // dropped the high half would report 1 byte.
  int fd = open(Path("huge").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(0, ftruncate(fd, (5LL << 32) + 1));  // sparse
  close(fd);
  ASSERT_EQ(0, symlink("file.txt", Path("tofile").c_str()));
  ASSERT_EQ(0, symlink("dir", Path("todir").c_str()));
  ASSERT_EQ(0, symlink("nowhere/at/all", Path("dangling").c_str()));

  std::map<std::string, WIN32_FIND_DATAA> found = Search("*.*");
  std::set<std::string> names;
  for (const auto& item : found) names.insert(item.first);
  EXPECT_EQ(
      std::set<std::string>({".", "..", "dir", "file.txt", "huge", "tofile", "todir", "dangling"}),
      names);

  // Indexing the map adds a zeroed entry when the name is absent, so a missing file would show
  // here as a size of 0 rather than as a crash.
  const WIN32_FIND_DATAA& file = found["file.txt"];
  EXPECT_EQ(0u, file.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(5u, file.nFileSizeLow);
  EXPECT_EQ(TicksOfUnix(1000000000), TicksOf(file.ftLastAccessTime));
  EXPECT_EQ(TicksOfUnix(1100000000), TicksOf(file.ftLastWriteTime));
  struct statx st;
  ASSERT_EQ(0, statx(AT_FDCWD, "file.txt", 0, STATX_BTIME, &st));
  // Not every file system records a birth time. Where it is absent or 0, the creation time is
  // expected to be the last write time set above. Nanoseconds are divided by 100 to make ticks.
  uint64_t born = (st.stx_mask & STATX_BTIME) && st.stx_btime.tv_sec != 0
                      ? TicksOfUnix(st.stx_btime.tv_sec) + st.stx_btime.tv_nsec / 100
                      : TicksOfUnix(1100000000);
  EXPECT_EQ(born, TicksOf(file.ftCreationTime));

  EXPECT_EQ(1u, found["huge"].nFileSizeLow);
  EXPECT_EQ(5u, found["huge"].nFileSizeHigh);

  // Directories report size 0 whatever size the file system gives them.
  for (const char* name : {"dir", ".", ".."}) {
    EXPECT_EQ(FILE_ATTRIBUTE_DIRECTORY, found[name].dwFileAttributes) << name;
    EXPECT_EQ(0u, found[name].nFileSizeLow | found[name].nFileSizeHigh) << name;
  }
  // Links are described by what they point to, and marked as links.
  EXPECT_EQ(FILE_ATTRIBUTE_REPARSE_POINT, found["tofile"].dwFileAttributes);
  // The 5 bytes of "12345" in the target; the link's own text, "file.txt", would give 8.
  EXPECT_EQ(5u, found["tofile"].nFileSizeLow);
  EXPECT_EQ(TicksOfUnix(1100000000), TicksOf(found["tofile"].ftLastWriteTime));
  EXPECT_EQ(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT,
            found["todir"].dwFileAttributes);
  // A dangling link is described by itself: its size is its text's length.
  // There is nothing to read.
  EXPECT_EQ(FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE,
            found["dangling"].dwFileAttributes);
  // "nowhere/at/all" has 14 characters.
  EXPECT_EQ(14u, found["dangling"].nFileSizeLow);

  EXPECT_TRUE(Search("*.none").empty());
  EXPECT_EQ(1u, Search("FILE.TXT").size());
}

TEST_F(DirectoryTest, SearchMarksWhatIsNeverRead) {
  // Described by a search, which opens none of them for reading: the
  // link to /proc/kmsg can be listed here even as root.
  MakeDirs(Path("dir"));
  WriteFile(Path("file"), "x");
  ASSERT_EQ(0, mkfifo(Path("pipe").c_str(), 0644));
  MakeSocketFile(Path("socket"));
  struct Link {
    const char* name;
    const char* target;
  } links[] = {{"tofile", "file"},
               {"topipe", "pipe"},
               {"todir", "dir"},
               {"null", "/dev/null"},
               {"kmsg", "/proc/kmsg"},
               {"pagemap", "/proc/self/pagemap"},
               {"cgroups", "/proc/self/cgroup"},
               {"dangling", "nowhere"}};
  for (const Link& link : links) ASSERT_EQ(0, symlink(link.target, Path(link.name).c_str()));
  // Only root may make a device node (CI runs as root).
  bool devices = mknod(Path("device").c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0;
  const DWORD kLink = FILE_ATTRIBUTE_REPARSE_POINT;
  // FILE_ATTRIBUTE_NORMAL stands alone: a plain file has it, but a link to that file has just the
  // link mark. A link to a pipe or device carries both marks, so its kind shows without following
  // it again.
  struct Case {
    const char* name;
    DWORD attributes;
  } cases[] = {
      {"file", FILE_ATTRIBUTE_NORMAL},
      {"dir", FILE_ATTRIBUTE_DIRECTORY},
      {"pipe", FILE_ATTRIBUTE_DEVICE},
      {"socket", FILE_ATTRIBUTE_DEVICE},
      {"device", FILE_ATTRIBUTE_DEVICE},
      {"tofile", kLink},
      {"todir", kLink | FILE_ATTRIBUTE_DIRECTORY},
      {"topipe", kLink | FILE_ATTRIBUTE_DEVICE},
      {"null", kLink | FILE_ATTRIBUTE_DEVICE},
      // Regular files of proc: the opener refuses them, from the file it
      // finds (OpenListedFileTakesOnlyRegularFiles).
      {"kmsg", kLink},
      {"pagemap", kLink},
      {"cgroups", kLink},
      {"dangling", kLink | FILE_ATTRIBUTE_DEVICE},
  };
  std::map<std::string, WIN32_FIND_DATAA> found = Search("*");
  for (const Case& c : cases) {
    // Without the right to make the node there is no entry of that name, and the assertion below
    // would end the test.
    if (!devices && strcmp(c.name, "device") == 0) continue;
    // Must come before the lookup, which would add a zeroed entry for a missing name.
    ASSERT_EQ(1u, found.count(c.name)) << c.name;
    EXPECT_EQ(c.attributes, found[c.name].dwFileAttributes) << c.name;
  }
}

// A time as the reports write it in zone tz: "0/0/0 0:0" when it can't be
// converted.
std::string StampIn(const FILETIME& utc, const char* tz) {
  FILETIME local;
  SYSTEMTIME calendar = {};
  bool shown = false;
  // Both conversions run inside the call, while tz is in force. The second runs only if the first
  // succeeded, so an unset local is never read.
  InZone(tz, [&] {
    shown = FileTimeToLocalFileTime(&utc, &local) && FileTimeToSystemTime(&local, &calendar);
  });
  if (!shown) return "0/0/0 0:0";
  char text[64];
  snprintf(text, sizeof text, "%d/%d/%d %d:%d", calendar.wMonth, calendar.wDay, calendar.wYear,
           calendar.wHour, calendar.wMinute);
  return text;
}

TEST_F(DirectoryTest, TimesAFileTimeCantHoldAreNoTimeInEveryZone) {
  std::string tmpfs = MakeTempDirOnTmpfs();
  if (tmpfs.empty()) GTEST_SKIP() << "no tmpfs at /dev/shm to keep such times";
  const long long kFirst = -11644473600LL;  // 1601-01-01 00:00:00 UTC
  // The last second whose ticks fit 63 bits: (910692730085 + 11644473600) * 10000000 is
  // 9223372036850000000, just under 2^63. One second more passes the limit.
  const long long kLast = 910692730085LL;   // 30828-09-14 02:48:05 UTC, the last whole second
  const char* kNone = "0/0/0 0:0";
  // A time can be lost by the shift alone: "first" has no local time in UTC-12 and "last" none in
  // UTC+14. The far rows also guard against wrapping: the ticks of "y65347", about 2.01e19, would
  // wrap in 64 bits to about 1.67e18, which looks like a valid date, so the range must be checked
  // before multiplying.
  struct Case {
    const char* name;
    long long seconds;
    const char* utc;
    const char* east;  // UTC+14
    const char* west;  // UTC-12
  } cases[] = {
      {"first", kFirst, "1/1/1601 0:0", "1/1/1601 14:0", kNone},
      {"before", kFirst - 1, kNone, kNone, kNone},
      {"y1589", -12000000000LL, kNone, kNone, kNone},
      {"oldest", INT64_MIN, kNone, kNone, kNone},
      {"last", kLast, "9/14/30828 2:48", kNone, "9/13/30828 14:48"},
      {"past", kLast + 1, kNone, kNone, kNone},
      {"y65347", 2000000000000LL, kNone, kNone, kNone},
      {"ahead", 63000000000000LL, kNone, kNone, kNone},  // 2,000,000 years on
      {"newest", INT64_MAX, kNone, kNone, kNone},
  };
  for (const Case& c : cases) {
    std::string path = tmpfs + "/" + c.name;
    WriteFile(path, "");
    SetTimes(path, c.seconds, c.seconds);
  }
  ASSERT_TRUE(SetCurrentDirectoryA(tmpfs.c_str()));
  std::map<std::string, WIN32_FIND_DATAA> found = Search("*");
  for (const Case& c : cases) {
    struct statx st;
    ASSERT_EQ(0, statx(AT_FDCWD, c.name, 0, STATX_MTIME | STATX_ATIME, &st));
    // Makes sure that the file system stored the exact second before the conversion is judged;
    // otherwise a clamped time would be blamed on the search. The other rows still run.
    if (st.stx_mtime.tv_sec != c.seconds || st.stx_atime.tv_sec != c.seconds) {
      ADD_FAILURE() << c.name << ": tmpfs did not keep the time";
      continue;
    }
    for (const FILETIME& time : {found[c.name].ftLastWriteTime, found[c.name].ftLastAccessTime}) {
      EXPECT_EQ(c.utc, StampIn(time, "UTC0")) << c.name;
      EXPECT_EQ(c.east, StampIn(time, "XXX-14")) << c.name;
      EXPECT_EQ(c.west, StampIn(time, "XXX12")) << c.name;
    }
  }
  // Steps out of the tree before it is removed.
  ASSERT_TRUE(SetCurrentDirectoryA(dir_.c_str()));
  RemoveTree(tmpfs);
}

// Opens name in the current directory as the reader does; the bytes read
// to the end, or "<not opened>".
std::string OpenAndRead(const char* name, WIN32_FIND_DATAA* data) {
  ReadableFile file;
  if (OpenListedFile(nullptr, name, data, &file) != OpenResult::kOpened) return "<not opened>";
  std::string read;
  char piece[1024];
  int64_t got;
  // The offset is the number of bytes read so far, so each read starts where the last one ended.
  // The loop stops on 0 at the end and on a negative result alike; the check after it tells the
  // two apart.
  while ((got = ReadFileAt(&file, read.size(), piece, sizeof piece)) > 0) {
    read.append(piece, static_cast<size_t>(got));
  }
  EXPECT_EQ(0, got) << name;
  CloseReadableFile(&file);
  return read;
}

// Only regular files open, a link's target too; what opens is described
// from the open file itself, as the search describes it.
TEST_F(DirectoryTest, OpenListedFileTakesOnlyRegularFiles) {
  MakeDirs(Path("dir"));
  WriteFile(Path("file"), "xyz");
  ASSERT_EQ(0, mkfifo(Path("pipe").c_str(), 0644));
  ASSERT_EQ(0, symlink("file", Path("link").c_str()));
  ASSERT_EQ(0, symlink("/dev/null", Path("null").c_str()));
  ASSERT_EQ(0, symlink("/proc/kmsg", Path("kmsg").c_str()));
  ASSERT_EQ(0, symlink("/proc/self/status", Path("status").c_str()));
  // Only root may make a device node (CI runs as root).
  bool devices = mknod(Path("device").c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0;
  // "kmsg" and "status" lead to files of /proc, which count as regular by their type, so their
  // refusal needs more than a type check. OpenRegularOfAnyFileSystem, tested below, does accept
  // /proc/self/status.
  struct Case {
    const char* name;
    bool opens;
  } cases[] = {{"file", true},    {"link", true},     {"dir", false},
               {"pipe", false},   {"missing", false}, {"null", false},
               {"device", false}, {"kmsg", false},    {"status", false}};
  for (const Case& c : cases) {
    if (!devices && strcmp(c.name, "device") == 0) continue;
    WIN32_FIND_DATAA data = {};
    // A marker that no successful open would leave, to show whether a refused one wrote to data.
    data.dwFileAttributes = 0x12345678;
    std::string read = OpenAndRead(c.name, &data);
    EXPECT_EQ(c.opens ? "xyz" : "<not opened>", read) << c.name;
    if (!c.opens) {
      EXPECT_EQ(0x12345678u, data.dwFileAttributes) << c.name << ": left as it was";
      continue;
    }
    WIN32_FIND_DATAA listed;
    // Searches for "file" in the "link" row too: the open file is the target, so its description
    // has no link mark and must agree with the target's listing.
    HANDLE search = FindFirstFileA("file", &listed);
    ASSERT_NE(INVALID_HANDLE_VALUE, search);
    FindClose(search);
    EXPECT_EQ(FILE_ATTRIBUTE_NORMAL, data.dwFileAttributes) << c.name;
    EXPECT_EQ(3u, data.nFileSizeLow) << c.name;
    EXPECT_EQ(0u, data.nFileSizeHigh) << c.name;
    EXPECT_EQ(listed.ftLastWriteTime.dwLowDateTime, data.ftLastWriteTime.dwLowDateTime) << c.name;
    EXPECT_EQ(listed.ftCreationTime.dwLowDateTime, data.ftCreationTime.dwLowDateTime) << c.name;
  }
}

// The system's own texts (the cgroup quotas, /proc/self/mountinfo) are
// opened only as regular files, whatever lies at their paths: a named pipe
// or a device put there is never opened (a pipe's open would wait for a
// writer), and a file of /proc is read like any other.
TEST_F(DirectoryTest, RegularFilesOfAnyFileSystemOnlyAreOpened) {
  MakeDirs(Path("dir"));
  WriteFile(Path("file"), "xyz");
  ASSERT_EQ(0, mkfifo(Path("pipe").c_str(), 0644));
  ASSERT_EQ(0, symlink("file", Path("link").c_str()));
  ASSERT_EQ(0, symlink("pipe", Path("pipelink").c_str()));
  // Only root may make a device node (CI runs as root).
  bool devices = mknod(Path("device").c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0;
  struct Case {
    std::string path;
    const char* starts;  // null: not opened
  } cases[] = {
      {Path("file"), "xyz"},   {Path("link"), "xyz"},       {Path("dir"), nullptr},
      {Path("pipe"), nullptr}, {Path("pipelink"), nullptr}, {Path("missing"), nullptr},
      {"/dev/null", nullptr},  {Path("device"), nullptr},   {"/proc/self/status", "Name:"}};
  for (const Case& c : cases) {
    if (!devices && c.path == Path("device")) continue;
    int fd = OpenRegularOfAnyFileSystem(c.path.c_str());
    if (c.starts == nullptr) {
      EXPECT_EQ(-1, fd) << c.path;
      // Closes a descriptor that should not exist, so that one failed row doesn't leak it into the
      // next.
      if (fd >= 0) close(fd);
      continue;
    }
    ASSERT_GE(fd, 0) << c.path;
    char text[16] = {};
    // Reads just the expected beginning, since the rest of /proc/self/status varies. The texts
    // must stay within the 16 bytes of the buffer.
    ssize_t got = read(fd, text, strlen(c.starts));
    close(fd);
    // A failed read gives -1, which would become an enormous length if cast unchecked.
    EXPECT_EQ(std::string(c.starts), std::string(text, got > 0 ? static_cast<size_t>(got) : 0))
        << c.path;
  }
}

// A current directory longer than the system takes in one call: the file
// is opened by its bare name there.
TEST_F(DirectoryTest, OpenListedFileWorksInDirectoriesOfAnyLength) {
  // 250 bytes stay within the 255 that Linux allows for one name. Twenty levels with their slashes
  // add 5020 bytes, past the 4096 that a path in one system call may have.
  std::string name(250, 'n');
  for (int level = 0; level < 20; level++) {  // past 5000 bytes
    // Made and entered by bare name, one level at a time, because the absolute path soon becomes
    // too long to pass.
    ASSERT_EQ(0, mkdir(name.c_str(), 0755));
    ASSERT_TRUE(SetCurrentDirectoryA(name.c_str()));
  }
  // A relative name for the same reason: Path would not lead here.
  WriteFile("deep", "deep");
  WIN32_FIND_DATAA data;
  EXPECT_EQ("deep", OpenAndRead("deep", &data));
}

// A listing yields the matching names with the listing's type and
// describes nothing; its memory is a part of the directory at a time.
TEST_F(DirectoryTest, ListingYieldsNamesAndTheirListedKind) {
  MakeDirs(Path("dir"));
  ASSERT_EQ(0, symlink("file0", Path("link").c_str()));
  // More than one part of names.
  for (int i = 0; i < 600; i++) WriteFile(Path("file" + std::to_string(i)), "x");
  Listing* listing = StartListing("*");
  ASSERT_NE(nullptr, listing);
  // Regular files are counted in a set, whose insert reveals a name delivered twice, for instance
  // where one part of the directory ends and the next begins. The few other entries keep their
  // kind for comparison.
  std::set<std::string> files;
  std::map<std::string, ListedKind> others;
  ListedEntry entry;
  while (NextListed(listing, &entry)) {
    // The size stays 0 although each file holds one byte: a listing passes on names and kinds
    // without looking at the files.
    EXPECT_FALSE(entry.described);
    EXPECT_EQ(0u, entry.data.nFileSizeLow);
    if (entry.kind == ListedKind::kRegularFile) {
      EXPECT_TRUE(files.insert(entry.data.cFileName).second) << entry.data.cFileName;
    } else {
      others[entry.data.cFileName] = entry.kind;
    }
  }
  EndListing(listing);
  EXPECT_EQ(600u, files.size());
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  // The link is kOther although "file0" is a regular file, since a listing doesn't follow it.
  EXPECT_EQ((std::map<std::string, ListedKind>{{".", ListedKind::kOther},
                                               {"..", ListedKind::kOther},
                                               {"dir", ListedKind::kOther},
                                               {"link", ListedKind::kOther}}),
            others);
  // "?" stands for exactly one character, so file10 to file19 match, while file1 and file100 do
  // not.
  listing = StartListing("file1?");
  ASSERT_NE(nullptr, listing);
  size_t count = 0;
  while (NextListed(listing, &entry)) count++;
  EndListing(listing);
  EXPECT_EQ(10u, count);
}

}  // namespace
