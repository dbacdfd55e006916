// DigestFile and PrintDigest: what reaches the console and the report stream
// for files of various sizes, and that nothing at all does for a directory,
// a missing file, a named pipe, or a file whose reads fail.
#include "digest/digest_file.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// A seam for read errors part way through a file.  This program's own
// pread stands in front of the C library's (the platform reads regular files
// with it).  When armed with a directory's descriptor, it lets one read
// through and then reads that descriptor instead of the file's, so the
// stream's next refill from the system fails (EISDIR): a real read error,
// seen by ferror, after the stream has delivered a buffer's worth of good
// bytes.
namespace {
int g_failingDescriptor = -1;
int g_readsBeforeFailure = 0;

ssize_t SeamRead(const char* name, int fd, void* buffer, size_t count, off_t offset) {
  using Pread = ssize_t (*)(int, void*, size_t, off_t);
  Pread real = reinterpret_cast<Pread>(dlsym(RTLD_NEXT, name));
  if (g_failingDescriptor >= 0 && g_readsBeforeFailure-- == 0) {
    fd = g_failingDescriptor;
    g_failingDescriptor = -1;
  }
  return real(fd, buffer, count, offset);
}
}  // namespace

extern "C" ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
  return SeamRead("pread", fd, buffer, count, offset);
}

extern "C" ssize_t pread64(int fd, void* buffer, size_t count, off_t offset) {
  return SeamRead("pread64", fd, buffer, count, offset);
}

namespace {

const char* const kEmptyDigest = "d41d8cd98f00b204e9800998ecf8427e";

std::string ReadAll(int fd) {
  std::string text;
  char chunk[4096];
  lseek(fd, 0, SEEK_SET);
  ssize_t n;
  while ((n = read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, n);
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
    dir_ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
           "/digest_file_test.XXXXXX";
    ASSERT_NE(mkdtemp(&dir_[0]), nullptr);
  }

  void TearDown() override {
    nftw(
        dir_.c_str(),
        [](const char* path, const struct stat*, int, struct FTW*) {
          return remove(path);
        },
        8, FTW_DEPTH | FTW_PHYS);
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
    int console = open(Path("console.out").c_str(),
                       O_RDWR | O_CREAT | O_TRUNC, 0600);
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

  Output Digest(const std::string& path) {
    return Digest(std::vector<std::string>{path});
  }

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
// empty input.
TEST_F(DigestFileTest, NothingForWhatCantBeRead) {
  ASSERT_EQ(mkdir(Path("sub").c_str(), 0700), 0);
  ASSERT_EQ(symlink("nowhere", Path("dangling").c_str()), 0);
  const std::string cases[] = {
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
    Output output = Digest(path);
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
  const unsigned char digest[16] = {0x00, 0x01, 0x09, 0x0a, 0x0f, 0x10,
                                    0x7f, 0x80, 0x9c, 0xa0, 0xab, 0xcd,
                                    0xef, 0xf0, 0xfe, 0xff};
  const std::string expected = "0001090a0f107f809ca0abcdeff0feff";
  Output output =
      Capture([&digest](FILE* stream) { PrintDigest(digest, stream); });
  EXPECT_EQ(output.console, expected);
  EXPECT_EQ(output.stream, expected);
}

}  // namespace
