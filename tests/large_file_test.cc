// Inputs past the 32-bit bounds, each of which takes a while, hence a
// program of its own, labelled "slow": a file of 4 GiB and one byte, whose
// size needs both words of the entry and whose digest takes a few seconds
// (twice), and a single MD5 call of more than half a gibibyte.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "digest/md5.h"
#include "tests/golden_util.h"
#include "tests/target.h"
#include "tests/test_util.h"

namespace {

class LargeFileTest : public TempDirTest {};

TEST_F(LargeFileTest, SizeAndDigestPastFourGiB) {
  MakeDirs(Path("tree"));
  int fd = open(Path("tree/big.bin").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(0, ftruncate(fd, (1LL << 32) + 1));  // sparse: all zero bytes
  close(fd);

  RunRecord run = RunInventory(Path("tree"), "*.bin", "UTC", dir_);
  EXPECT_EQ(0, run.status);
  const std::string digest = "f18c798ff5d450dfe4d3acdc12b621ff";  // md5sum of the same file
  EXPECT_NE(std::string::npos, run.text.find(ShownLines("\nSize: 4294967297 bytes\n")));
  EXPECT_NE(std::string::npos, run.text.find(ShownLines("\nMD5 Hash: " + digest + "\n\n")));
  EXPECT_NE(std::string::npos, run.csv.find(ShownPath(Path("tree/big.bin")) + ", 4294967297, "));
  EXPECT_NE(std::string::npos, run.csv.find(ShownLines(", " + digest + "\n")));
  EXPECT_EQ(ShownLines(ShownPath(Path("tree/big.bin")) + "\n" + digest + "\n" + digest + "\n"),
            run.console);
}

// One call of more than 2^29 bytes carries into the high word of the bit
// count (head -c 536871012 /dev/zero | md5sum).  The zeros are untouched
// anonymous pages, so they cost no memory.
TEST(Md5Test, OneCallOfMoreThanHalfAGibibyte) {
  const size_t kLength = (size_t{1} << 29) + 100;
  void* zeros = mmap(nullptr, kLength, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(zeros, MAP_FAILED);
  Md5Context context;
  Md5Init(&context);
  Md5Update(&context, static_cast<const unsigned char*>(zeros), static_cast<uint32_t>(kLength));
  EXPECT_EQ(context.count[0], 800u);
  EXPECT_EQ(context.count[1], 1u);
  unsigned char digest[16];
  Md5Final(digest, &context);
  munmap(zeros, kLength);
  EXPECT_EQ(DigestHex(digest), "2fd298086ae19f076b408e275af7598c");
}

}  // namespace
