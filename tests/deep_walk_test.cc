// A tree as deep as a file system holds: the tool walks it without running
// out of stack, in memory linear in the depth, and writes both reports.
// Slow (it builds a chain of 100,000 directories): CTest label "slow".

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>

#include "tests/chain_util.h"
#include "tests/target.h"
#include "tests/test_util.h"

namespace {

class DeepWalkTest : public TempDirTest {};

TEST_F(DeepWalkTest, HundredThousandLevels) {
  if (WindowsBuild()) GTEST_SKIP() << "the Windows build stops at MAX_PATH";
  const int kDepth = 100000;
  MakeDirs(Path("tree"));
  MakeChain(Path("tree"), "d", kDepth, nullptr);
  WriteFile(Path("tree/top.dat"), "top");
  int bottom = OpenChainEnd(Path("tree"), "d", kDepth);
  ASSERT_GE(bottom, 0);
  int file = openat(bottom, "bottom.dat", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  close(bottom);
  ASSERT_GE(file, 0);
  ASSERT_EQ(6, write(file, "bottom", 6));
  close(file);

  ToolRun run = RunTool({Path("tree"), "*.dat", Path("out.txt"), Path("out.csv")}, dir_);
  struct rusage usage;
  ASSERT_EQ(0, getrusage(RUSAGE_CHILDREN, &usage));
  RemoveChain(Path("tree"), "d");

  EXPECT_EQ(0, run.status) << run.errors.substr(0, 2000);
  // The top directory's match, then the bottom one's, with its full path.
  std::string bottomPath = Path("tree");
  for (int level = 0; level < kDepth; level++) bottomPath += "/d";
  bottomPath += "/bottom.dat";
  std::string csv = ReadFile(Path("out.csv"));
  size_t top = csv.find("\n" + Path("tree/top.dat") + ", 3, ");
  size_t deep = csv.find("\n" + bottomPath + ", 6, ");
  EXPECT_NE(std::string::npos, top);
  EXPECT_NE(std::string::npos, deep);
  EXPECT_LT(top, deep);
  std::string text = ReadFile(Path("out.txt"));
  EXPECT_NE(std::string::npos, text.find("Filename: " + bottomPath + "\n"));
  // A copy of the path per level would take about 10 GB here; one path and
  // a small record per level take about 16 MB (130 MB with the sanitizers).
  EXPECT_LT(usage.ru_maxrss, 256L * 1024) << "peak KiB";
}

}  // namespace
