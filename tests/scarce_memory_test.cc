// Run control when memory runs out (tests/scarce_memory.cc): whichever
// allocation is refused first, the run never aborts.  It either goes on
// without what could not be had (status 0), or flushes and closes both
// reports, says so and exits with -1; the CSV report then still begins
// with its header.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tests/golden_util.h"
#include "tests/test_util.h"

namespace {

struct ScarceRun {
  int status;  // exit status, or -1 when it did not exit normally
  std::string output;
  long allocations;
};

// Runs the tool in dir over "tree" with allocations refused from failAt on
// (-1: none).  Leak checking is off: a run that ends for want of memory
// leaves what it held to the system.
ScarceRun RunScarce(const std::string& dir, long failAt) {
  const std::string command = "cd '" + dir + "' && ASAN_OPTIONS=detect_leaks=0 " +
                              (failAt >= 0 ? "FILETALLY_FAIL_AT=" + std::to_string(failAt) : "") +
                              " '" SCARCE_MEMORY_BINARY "' tree '*' out.txt out.csv 2>err.txt";
  ScarceRun run = {-1, "", -1};
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char piece[4096];
  size_t got;
  while ((got = fread(piece, 1, sizeof piece, pipe)) > 0) run.output.append(piece, got);
  int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  sscanf(ReadFile(dir + "/err.txt").c_str(), "allocations: %ld", &run.allocations);
  return run;
}

class ScarceMemoryTest : public TempDirTest {};

TEST_F(ScarceMemoryTest, RefusedAllocationNeverAbortsTheRun) {
  // Directories, files, a PE file with a version block and a link: each
  // part of the walk and the reader allocates.
  for (const char* sub : {"tree/a", "tree/a/b", "tree/c"}) MakeDirs(Path(sub));
  for (int i = 0; i < 30; i++) {
    WriteFile(Path("tree/" + std::string(i % 2 ? "a/" : "c/") + "f" + std::to_string(i)),
              std::string(static_cast<size_t>(i) * 100, 'x'));
  }
  WriteFile(Path("tree/a/b/tool.exe"), ReadFile(SourcePath("tests/fixtures/version/full64.exe")));
  ASSERT_EQ(0, symlink("tool.exe", Path("tree/a/b/link.exe").c_str()));

  const ScarceRun whole = RunScarce(dir_, -1);
  ASSERT_EQ(0, whole.status) << whole.output;
  ASSERT_GT(whole.allocations, 0);
  const std::string header = ReadFile(Path("out.csv")).substr(0, 40);
  // Every allocation in turn as the first refused, up to about 200 runs.
  const long step = whole.allocations / 200 + 1;
  for (long failAt = 0; failAt <= whole.allocations; failAt += step) {
    SCOPED_TRACE("refused from allocation " + std::to_string(failAt));
    const ScarceRun run = RunScarce(dir_, failAt);
    ASSERT_TRUE(run.status == 0 || run.status == 255) << run.status << "\n" << run.output;
    EXPECT_EQ(header, ReadFile(Path("out.csv")).substr(0, 40));
    if (run.status == 255) {
      const std::string message = "Not enough memory to take the inventory.\n";
      ASSERT_GE(run.output.size(), message.size());
      EXPECT_EQ(message, run.output.substr(run.output.size() - message.size()));
    }
  }
}

}  // namespace
