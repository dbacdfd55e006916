// A file of 4 GiB and one byte: its size needs both words of the entry and
// its digest takes a few seconds (twice), hence a program of its own,
// labelled "slow".

#include <fcntl.h>
#include <unistd.h>

#include <string>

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

  Inventory run = RunInventory(Path("tree"), "*.bin", "UTC", dir_);
  EXPECT_EQ(0, run.status);
  const std::string digest = "f18c798ff5d450dfe4d3acdc12b621ff";  // md5sum of the same file
  EXPECT_NE(std::string::npos, run.text.find(ShownLines("\nSize: 4294967297 bytes\n")));
  EXPECT_NE(std::string::npos, run.text.find(ShownLines("\nMD5 Hash: " + digest + "\n\n")));
  EXPECT_NE(std::string::npos, run.csv.find(ShownPath(Path("tree/big.bin")) + ", 4294967297, "));
  EXPECT_NE(std::string::npos, run.csv.find(ShownLines(", " + digest + "\n")));
  EXPECT_EQ(ShownLines(ShownPath(Path("tree/big.bin")) + "\n" + digest + "\n" + digest + "\n"),
            run.console);
}

}  // namespace
