// DigestFile and PrintDigest: what reaches the console and the report stream
// for files of various sizes, and that nothing at all does for a directory,
// a missing file, a named pipe, or a file whose reads fail; one reading of a
// file for both reports; files digested together in the lanes of the vector
// engines, ahead of their turn.
#include "digest/digest_file.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "digest/digest_together.h"
#include "digest/md5.h"
#include "digest/md5_lanes.h"
#include "platform/platform.h"
#include "tests/test_util.h"
#include "walk/walk.h"

// A seam for read errors part way through a file.  This program's own
// pread64 stands in front of the C library's (the platform reads regular
// files with pread, which 64-bit file offsets make pread64).  When armed with a directory's descriptor, it lets one read
// through and then reads that descriptor instead of the file's, so the
// stream's next refill from the system fails (EISDIR): a real read error,
// seen by ferror, after the stream has delivered a buffer's worth of good
// bytes.
// The seam also counts the reads, for the tests of one reading per file.
namespace {
int g_failingDescriptor = -1;
int g_readsBeforeFailure = 0;
int g_reads = 0;

ssize_t SeamRead(const char* name, int fd, void* buffer, size_t count, off_t offset) {
  using Pread = ssize_t (*)(int, void*, size_t, off_t);
  Pread real = reinterpret_cast<Pread>(dlsym(RTLD_NEXT, name));
  g_reads++;
  if (g_failingDescriptor >= 0 && g_readsBeforeFailure-- == 0) {
    fd = g_failingDescriptor;
    g_failingDescriptor = -1;
  }
  return real(fd, buffer, count, offset);
}
}  // namespace

extern "C" ssize_t pread64(int fd, void* buffer, size_t count, off_t offset) {
  return SeamRead("pread64", fd, buffer, count, offset);
}

// A seam for the clock: while g_clockAhead is set, the system clock reads
// that many seconds ahead, so that a file written by the test counts as old.
namespace {
int g_clockAhead = 0;
}

extern "C" int clock_gettime(clockid_t clock, struct timespec* time) {
  using ClockGettime = int (*)(clockid_t, struct timespec*);
  static ClockGettime real = reinterpret_cast<ClockGettime>(dlsym(RTLD_NEXT, "clock_gettime"));
  int result = real(clock, time);
  if (result == 0 && clock == CLOCK_REALTIME) time->tv_sec += g_clockAhead;
  return result;
}

namespace {

const char* const kEmptyDigest = "d41d8cd98f00b204e9800998ecf8427e";

std::string ReadAll(int fd) {
  std::string text;
  char chunk[4096];
  lseek(fd, 0, SEEK_SET);
  ssize_t n;
  while ((n = read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(n));
  return text;
}

struct Output {
  std::string console;
  std::string stream;
};

class DigestFileTest : public testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = getenv("TMPDIR");
    dir_ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/digest_file_test.XXXXXX";
    ASSERT_NE(mkdtemp(&dir_[0]), nullptr);
  }

  void TearDown() override {
    nftw(
        dir_.c_str(),
        [](const char* path, const struct stat*, int, struct FTW*) { return remove(path); }, 8,
        FTW_DEPTH | FTW_PHYS);
  }

  std::string Path(const char* name) { return dir_ + "/" + name; }

  // Writes a file of length bytes of a pattern and returns its path.  The
  // digests below are md5sum's for these bytes:
  //   python3 -c "import sys; sys.stdout.buffer.write(bytes(((i*31 + (i>>8))
  //               & 0xff) for i in range(LENGTH)))" | md5sum
  std::string MakeFile(const char* name, size_t length) {
    std::string path = Path(name);
    std::vector<unsigned char> bytes(length);
    for (size_t i = 0; i < length; i++) {
      bytes[i] = static_cast<unsigned char>(i * 31 + (i >> 8));
    }
    FILE* file = fopen(path.c_str(), "wb");
    EXPECT_NE(file, nullptr);
    if (file == nullptr) return path;
    if (length > 0) {
      EXPECT_EQ(fwrite(bytes.data(), 1, length, file), length);
    }
    EXPECT_EQ(fclose(file), 0);
    return path;
  }

  // Runs body with a fresh report stream, and returns what it wrote to the
  // console (file descriptor 1) and to the stream.
  Output Capture(const std::function<void(FILE*)>& body) {
    Output output;
    int console = open(Path("console.out").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(console, 0);
    FILE* stream = fopen(Path("report.out").c_str(), "w+");
    EXPECT_NE(stream, nullptr);
    if (console < 0 || stream == nullptr) return output;

    fflush(stdout);
    int saved = dup(1);
    dup2(console, 1);
    body(stream);
    fflush(stdout);
    dup2(saved, 1);
    close(saved);

    output.console = ReadAll(console);
    close(console);
    fflush(stream);
    output.stream = ReadAll(fileno(stream));
    fclose(stream);
    return output;
  }

  // DigestFile for each path in turn, with one report stream.
  Output Digest(const std::vector<std::string>& paths) {
    return Capture([&paths](FILE* stream) {
      for (const std::string& path : paths) DigestFile(path.c_str(), stream);
    });
  }

  Output Digest(const std::string& path) { return Digest(std::vector<std::string>{path}); }

  std::string dir_;
};

// The digest goes to the console on a line of its own and to the stream
// without a line end.  1024 bytes is one whole piece followed by a read of
// nothing; 1 MiB + 1 is many refills of the stream's buffer.
TEST_F(DigestFileTest, RegularFilesOfVariousSizes) {
  struct Case {
    const char* name;
    size_t length;
    const char* digest;
  };
  const Case cases[] = {
      {"empty", 0, kEmptyDigest},
      {"one", 1, "93b885adfe0da089cdf634904fd59f71"},
      {"piece", 1024, "f4cd1641040a17288bb6104d9e66bdb5"},
      {"piece_and_one", 1025, "170a888db01c00d8fc3e5d8d84de5838"},
      {"large", (1 << 20) + 1, "21b97025b086593b2a77cfd29929cdb8"},
  };
  for (const Case& c : cases) {
    Output output = Digest(MakeFile(c.name, c.length));
    EXPECT_EQ(output.console, std::string(c.digest) + "\n") << c.name;
    EXPECT_EQ(output.stream, c.digest) << c.name;
  }
}

// A symbolic link is digested as the file it points to.
TEST_F(DigestFileTest, LinkToFileGivesTheFilesDigest) {
  std::string target = MakeFile("target", 1025);
  std::string link = Path("link");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  Output output = Digest(link);
  EXPECT_EQ(output.stream, "170a888db01c00d8fc3e5d8d84de5838");
}

// Both report writers digest each file: the console then shows the digest
// twice, each on its own line, and the stream gets both without line ends.
TEST_F(DigestFileTest, EachCallPrintsItsOwnConsoleLine) {
  std::string empty = MakeFile("empty", 0);
  std::string piece = MakeFile("piece", 1024);
  Output output = Digest({empty, empty, piece});
  const std::string d1 = kEmptyDigest;
  const std::string d2 = "f4cd1641040a17288bb6104d9e66bdb5";
  EXPECT_EQ(output.console, d1 + "\n" + d1 + "\n" + d2 + "\n");
  EXPECT_EQ(output.stream, d1 + d1 + d2);
}

// Paths that give no digest and no output at all: never the digest of the
// empty input.  Root reads a file of mode 0 like any other: the digests are
// taken without the capabilities that let it (tests/test_util.h), so that
// the file can't be opened as root either.
TEST_F(DigestFileTest, NothingForWhatCantBeRead) {
  ASSERT_EQ(mkdir(Path("sub").c_str(), 0700), 0);
  ASSERT_EQ(symlink("nowhere", Path("dangling").c_str()), 0);
  const std::string closed = MakeFile("closed", 1);
  ASSERT_EQ(chmod(closed.c_str(), 0), 0);
  const std::string cases[] = {
      closed,
      Path("sub"),
      Path("sub") + "/.",
      Path("sub") + "/..",
      Path("missing"),
      Path("dangling"),
      "",
      // Regular in name only: its first read fails (EIO, address 0).
      "/proc/self/mem",
  };
  for (const std::string& path : cases) {
    Output output;
    EXPECT_TRUE(WithoutPermissionOverride([&] { output = Digest(path); }));
    EXPECT_EQ(output.console, "") << path;
    EXPECT_EQ(output.stream, "") << path;
  }
}

// A named pipe with no writer is not opened: the call returns at once.  If
// it blocked, the alarm would end the test program.
TEST_F(DigestFileTest, NamedPipeGivesNothingAndDoesNotBlock) {
  std::string fifo = Path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  alarm(10);
  Output output = Digest(fifo);
  alarm(0);
  EXPECT_EQ(output.console, "");
  EXPECT_EQ(output.stream, "");
}

// A read that fails after good bytes gives no digest, not that of the
// bytes read so far.
TEST_F(DigestFileTest, ReadErrorPartWayGivesNothing) {
  std::string path = MakeFile("large", (1 << 20) + 1);
  int directory = open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(directory, 0);
  g_failingDescriptor = directory;
  g_readsBeforeFailure = 1;
  Output output = Digest(path);
  bool seamFired = g_failingDescriptor < 0;
  g_failingDescriptor = -1;
  close(directory);
  EXPECT_TRUE(seamFired);
  EXPECT_EQ(output.console, "");
  EXPECT_EQ(output.stream, "");
}

// The hex form is "%02x" of each byte: two lowercase digits, leading zero
// kept.  The console gets no line end from PrintDigest.
TEST_F(DigestFileTest, PrintDigestIsLowercaseHexOfEachByte) {
  const unsigned char digest[16] = {0x00, 0x01, 0x09, 0x0a, 0x0f, 0x10, 0x7f, 0x80,
                                    0x9c, 0xa0, 0xab, 0xcd, 0xef, 0xf0, 0xfe, 0xff};
  const std::string expected = "0001090a0f107f809ca0abcdeff0feff";
  Output output = Capture([&digest](FILE* stream) { PrintDigest(digest, stream); });
  EXPECT_EQ(output.console, expected);
  EXPECT_EQ(output.stream, expected);
}

// --- One reading for both reports --------------------------------------------
//
// Each report asks for a file's version block and its digest.  A file whose
// state (identity, size, write and change times) is unchanged and settled
// (both times 2 s older than its reading) is read once; anything else is
// read for each request.

// What one report asks of a file: its company name when it has a version
// block, and its digest.
struct Reported {
  std::string company;
  std::string digest;
};

class SingleReadTest : public DigestFileTest {
 protected:
  void TearDown() override {
    g_clockAhead = 0;
    DigestFileTest::TearDown();
  }

  Reported Report(const std::string& path) {
    Reported reported;
    DWORD size = GetFileVersionInfoSizeA(path.c_str(), nullptr);
    if (size > 0) {
      std::vector<char> block(size);
      LPVOID value = nullptr;
      UINT length = 0;
      if (GetFileVersionInfoA(path.c_str(), 0, size, block.data()) &&
          VerQueryValueA(block.data(), "\\StringFileInfo\\040904E4\\CompanyName", &value,
                         &length)) {
        reported.company = static_cast<const char*>(value);
      }
    }
    reported.digest = Digest(path).stream;
    return reported;
  }

  // Reads counted while body runs.
  int ReadsOf(const std::function<void()>& body) {
    int before = g_reads;
    body();
    return g_reads - before;
  }

  // Rewrites path with contents, late enough that its change time differs.
  void Rewrite(const std::string& path, const std::string& contents) {
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    struct stat after;
    do {
      usleep(2000);
      WriteFile(path, contents);
      ASSERT_EQ(stat(path.c_str(), &after), 0);
    } while (after.st_ctim.tv_sec == before.st_ctim.tv_sec &&
             after.st_ctim.tv_nsec == before.st_ctim.tv_nsec);
  }
};

TEST_F(SingleReadTest, SettledFileIsReadOnceForBothReports) {
  g_clockAhead = 10;
  const std::string pe = Path("tool.exe");
  WriteFile(pe, ReadFile(SourcePath("tests/fixtures/version/full32.exe")));
  const std::string large = MakeFile("large", (1 << 20) + 1);
  for (const std::string& path : {pe, large}) {
    Reported first, second;
    EXPECT_GT(ReadsOf([&] { first = Report(path); }), 0) << path;
    EXPECT_EQ(ReadsOf([&] { second = Report(path); }), 0) << path;
    EXPECT_EQ(second.company, first.company) << path;
    EXPECT_EQ(second.digest, first.digest) << path;
  }
  EXPECT_EQ(Report(pe).company, "Example Corp.");
  EXPECT_EQ(Report(large).digest, "21b97025b086593b2a77cfd29929cdb8");
}

// A file changed between the two reports (in place, by a rename over it, or
// removed) is read again, and the second report shows it as it is then.
TEST_F(SingleReadTest, FileChangedBetweenReportsIsReadAgain) {
  g_clockAhead = 10;
  const std::string full = ReadFile(SourcePath("tests/fixtures/version/full32.exe"));
  const std::string other = ReadFile(SourcePath("tests/fixtures/version/missing_keys.exe"));
  // The company name, "Example Corp." in UTF-16, with its first letter changed.
  std::string sameLength = full;
  const std::string company("E\0x\0a\0m\0p\0l\0e\0 \0C\0o\0r\0p\0.\0", 26);
  ASSERT_NE(sameLength.find(company), std::string::npos);
  sameLength[sameLength.find(company)] = 'X';
  enum Change { kRewritten, kRenamedOver, kRemoved };
  struct Case {
    const char* name;
    Change change;
    std::string after;
  };
  const Case cases[] = {
      {"in place, same length", kRewritten, sameLength},
      {"in place, shorter", kRewritten, full.substr(0, 100)},
      {"in place, another PE file", kRewritten, other},
      {"renamed over", kRenamedOver, other},
      {"renamed over, same bytes", kRenamedOver, full},
      {"removed", kRemoved, ""},
  };
  for (const Case& c : cases) {
    const std::string path = Path("tool.exe");
    WriteFile(path, full);
    EXPECT_EQ(Report(path).company, "Example Corp.") << c.name;
    if (c.change == kRewritten) {
      Rewrite(path, c.after);
    } else if (c.change == kRenamedOver) {
      WriteFile(Path("new"), c.after);
      ASSERT_EQ(rename(Path("new").c_str(), path.c_str()), 0);
    } else {
      ASSERT_EQ(unlink(path.c_str()), 0);
    }
    Reported second = Report(path);
    // A fresh reading of the same bytes, after the second report.
    Reported expected;
    if (c.change != kRemoved) {
      WriteFile(Path("fresh"), c.after);
      expected = Report(Path("fresh"));
    }
    EXPECT_EQ(second.company, expected.company) << c.name;
    EXPECT_EQ(second.digest, expected.digest) << c.name;
  }
}

// A file changed less than 2 s before it is read may change again within
// the same tick of its times: it is read for each report.
TEST_F(SingleReadTest, RecentFileIsReadForEachReport) {
  const std::string path = MakeFile("recent", 1025);
  EXPECT_GT(ReadsOf([&] { Report(path); }), 0);
  EXPECT_GT(ReadsOf([&] { Report(path); }), 0);
}

// A read that failed gives no digest and is not kept: the next report reads
// the file again and gets its digest.
TEST_F(SingleReadTest, FailedReadIsNotRemembered) {
  g_clockAhead = 10;
  const std::string path = MakeFile("large", (1 << 20) + 1);
  int directory = open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(directory, 0);
  g_failingDescriptor = directory;
  g_readsBeforeFailure = 1;
  EXPECT_EQ(Report(path).digest, "");
  g_failingDescriptor = -1;
  close(directory);
  Reported second;
  EXPECT_GT(ReadsOf([&] { second = Report(path); }), 0);
  EXPECT_EQ(second.digest, "21b97025b086593b2a77cfd29929cdb8");
}

// --- Files digested together, ahead of their turn --------------------------

// The scalar engine's digest of a file's bytes, taken in one call.
std::string ScalarDigest(const std::string& bytes) {
  Md5Context context;
  Md5Init(&context);
  Md5Update(&context, reinterpret_cast<const unsigned char*>(bytes.data()),
            static_cast<uint32_t>(bytes.size()));
  unsigned char digest[16];
  Md5Final(digest, &context);
  return DigestHex(digest);
}

class DigestTogetherTest : public SingleReadTest {
 protected:
  // Files of lengths that end at every place in a block and around the
  // lanes' 64 KiB chunks, in an order that makes lanes end at different
  // times, with things that are no regular file among them.
  std::vector<FileDigest> Files() {
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 130; n++) lengths.push_back(n);
    for (size_t n : {size_t{65535}, size_t{65536}, size_t{65537}, size_t{2 * 65536 + 5},
                     size_t{(1 << 20) + 3}}) {
      lengths.insert(lengths.begin() + static_cast<long>(n % 40), n);
    }
    std::vector<FileDigest> files;
    for (size_t i = 0; i < lengths.size(); i++) {
      files.emplace_back();
      files.back().path = MakeFile(("f" + std::to_string(i)).c_str(), lengths[i]);
      if (i % 50 == 7) {
        files.emplace_back();
        files.back().path = Path(i % 100 == 7 ? "missing" : ".");
      }
    }
    return files;
  }
};

TEST_F(DigestTogetherTest, EveryEngineGivesTheScalarEnginesDigests) {
  const std::vector<FileDigest> made = Files();
  for (Md5Engine engine : {Md5Engine::kScalar, Md5Engine::kAvx2, Md5Engine::kAvx512}) {
    if (!Md5EngineAvailable(engine)) continue;
    std::vector<FileDigest> files = made;
    DigestTogether(engine, &files);
    for (const FileDigest& file : files) {
      struct stat st;
      bool regular = stat(file.path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
      ASSERT_EQ(file.digested, regular) << file.path;
      if (regular) {
        EXPECT_EQ(DigestHex(file.digest), ScalarDigest(ReadFile(file.path))) << file.path;
        EXPECT_EQ(file.state.size, static_cast<uint64_t>(st.st_size)) << file.path;
      }
    }
  }
}

// A file ahead of its turn is read only when what it gives can be kept: a
// settled state, and no PE file (whose version block is read with it in its
// own turn).
TEST_F(DigestTogetherTest, OptionalFilesAreReadOnlyWhenTheyCanBeKept) {
  const Md5Engine engine = Md5BestEngine();
  const std::string pe = Path("tool.exe");
  WriteFile(pe, ReadFile(SourcePath("tests/fixtures/version/full32.exe")));
  const std::string plain = MakeFile("plain", 1000);
  for (int ahead : {0, 10}) {
    g_clockAhead = ahead;
    std::vector<FileDigest> files(3);
    files[0].path = pe;  // not optional: read whatever it is
    files[1].path = pe;
    files[2].path = plain;
    files[1].optional = files[2].optional = true;
    DigestTogether(engine, &files);
    EXPECT_TRUE(files[0].digested);
    EXPECT_TRUE(files[0].peHeader);
    EXPECT_FALSE(files[1].digested);
    EXPECT_EQ(files[2].digested, ahead > 0);
  }
}

// Entries of one directory reported in turn: the first file's digest reads
// the files after it too, in the lanes, and each of them is then answered
// without a reading.  Files changed after they were read ahead (rewritten,
// renamed over, removed) are read again in their turn, as they are then.
TEST_F(DigestTogetherTest, FilesAheadAreReadOnceAndChangesAreSeen) {
  if (Md5EngineLanes(Md5BestEngine()) == 1) GTEST_SKIP() << "no vector engine on this CPU";
  g_clockAhead = 10;
  const size_t kFiles = 20;
  for (size_t i = 0; i < kFiles; i++) {
    MakeFile(("f" + std::to_string(100 + i)).c_str(), 100 + 997 * i);
  }
  ASSERT_EQ(mkdir(Path("side").c_str(), 0700), 0);
  std::string start;
  ASSERT_TRUE(CurrentDirectory(&start));
  ASSERT_TRUE(SetCurrentDirectoryA(dir_.c_str()));

  // By their place in the listing: what happens to a file once the first
  // one has been digested.
  enum Change { kNone, kRewritten, kRenamedOver, kRemoved };
  auto changeAt = [](size_t place) {
    return place == 3 ? kRewritten : place == 5 ? kRenamedOver : place == 7 ? kRemoved : kNone;
  };
  WIN32_FIND_DATAA entry;
  HANDLE search = FindFirstFileA("f*", &entry);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  std::vector<std::string> order;
  std::vector<std::string> digests;
  std::vector<std::string> names;
  do {
    names.push_back(entry.cFileName);
  } while (FindNextFileA(search, &entry));
  FindClose(search);
  ASSERT_EQ(names.size(), kFiles);

  search = FindFirstFileA("f*", &entry);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  size_t place = 0;
  do {
    ASSERT_EQ(entry.cFileName, names[place]);
    const std::string path = Path(entry.cFileName);
    std::string digest;
    int reads = ReadsOf([&] { digest = Digest(path).stream; });
    Change change = changeAt(place);
    if (place == 0) {
      EXPECT_GT(reads, 0);
      for (size_t later = 1; later < kFiles; later++) {
        const std::string laterPath = Path(names[later].c_str());
        if (changeAt(later) == kRewritten) {
          Rewrite(laterPath, "rewritten");
        } else if (changeAt(later) == kRenamedOver) {
          WriteFile(Path("side/new"), "renamed over");
          ASSERT_EQ(rename(Path("side/new").c_str(), laterPath.c_str()), 0);
        } else if (changeAt(later) == kRemoved) {
          ASSERT_EQ(unlink(laterPath.c_str()), 0);
        }
      }
    } else if (change == kNone) {
      EXPECT_EQ(reads, 0) << path;
    }
    std::string expected;
    if (change == kRewritten) expected = ScalarDigest("rewritten");
    if (change == kRenamedOver) expected = ScalarDigest("renamed over");
    if (change == kNone) expected = ScalarDigest(ReadFile(path));
    EXPECT_EQ(digest, expected) << path;
    place++;
  } while (FindNextFileA(search, &entry));
  FindClose(search);
  ASSERT_TRUE(SetCurrentDirectoryA(start.c_str()));
  EXPECT_EQ(place, kFiles);
}

}  // namespace
