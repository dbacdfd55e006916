// The controller of reads under way on a cold cache (reading/read_control.h),
// driven by disks played here: each gives, for the number of workers
// reading at once, the rate it reads at.  Whatever the system said of the
// disk (where the controller starts), it ends at the number that reads
// fastest: all workers on a disk that gains from many reads, one on a disk
// that seeks, the peak of one in between; and it follows a disk whose
// answer changes.
#include "reading/read_control.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <string>

namespace {

const double kMiB = 1 << 20;

// A disk's rate, in bytes a second, with readers reading at once.
using Disk = std::function<double(int readers)>;

double SolidState(int readers) { return 60 * kMiB * readers; }
double Spinning(int readers) { return 150 * kMiB / (1 + 0.8 * (readers - 1)); }
double PeakAtFour(int readers) {
  return 100 * kMiB * (readers <= 4 ? readers : 4 / (1 + 0.3 * (readers - 4)));
}

// Plays disk to the controller for seconds, in steps of 10 ms, from time
// start; the limit it held most of the last quarter of that time.  With
// lag, the disk reads at the limit of lag steps before (the workers finish
// the files they took before a change).
int Play(ReadControl* control, const Disk& disk, double start, double seconds, int lag = 0) {
  std::map<int, int> held;
  const double step = 0.01;
  int limit = control->limit;
  std::deque<int> past(static_cast<size_t>(lag) + 1, limit);
  const int steps = static_cast<int>(seconds / step);
  for (int k = 0; k < steps; k++) {
    const double t = k * step;
    past.push_back(limit);
    past.pop_front();
    limit = NoteBytesRead(control, static_cast<uint64_t>(disk(past.front()) * step), start + t);
    if (t > seconds * 0.75) held[limit]++;
  }
  int most = 0;
  for (const auto& entry : held) {
    if (entry.second > held[most]) most = entry.first;
  }
  return most;
}

TEST(ReadControlTest, EndsAtTheNumberOfReadersThatReadsFastest) {
  struct Case {
    const char* disk;
    Disk rate;
    bool seeks;  // what the system says
    int expected;
  };
  const Case cases[] = {
      {"solid state, said to seek", SolidState, true, 15},
      {"solid state", SolidState, false, 15},
      {"spinning", Spinning, false, 1},
      {"spinning, said to seek", Spinning, true, 1},
      {"peak at four", PeakAtFour, false, 4},
      {"peak at four, said to seek", PeakAtFour, true, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.disk);
    ReadControl control;
    StartReadControl(&control, 15, c.seeks);
    EXPECT_EQ(control.limit, c.seeks ? 1 : 15);
    EXPECT_EQ(Play(&control, c.rate, 0, 60), c.expected);
  }
}

// The same disk turning from gaining with many readers to seeking (another
// program reading the same disk, say): the controller follows it back down.
TEST(ReadControlTest, FollowsADiskWhoseAnswerChanges) {
  ReadControl control;
  StartReadControl(&control, 15, true);
  EXPECT_EQ(Play(&control, SolidState, 0, 60), 15);
  EXPECT_EQ(Play(&control, Spinning, 60, 120), 1);
}

// A disk that answers a change of readers a period late, as the workers
// finish the files they took before it: the controller still ends at the
// number that reads fastest, judging no period that still reads at the
// number before.
TEST(ReadControlTest, JudgesNoPeriodThatFollowsAChange) {
  const Disk disks[] = {SolidState, Spinning, PeakAtFour};
  const int expected[] = {15, 1, 4};
  for (int k = 0; k < 3; k++) {
    SCOPED_TRACE(k);
    ReadControl control;
    StartReadControl(&control, 15, k != 1);
    EXPECT_EQ(Play(&control, disks[k], 0, 60, 5), expected[k]);
  }
}

// What the climb costs a short run (a cold cache of a few hundred MiB is
// read in a second or less): the share of what the fastest number of
// readers would have read in the first second, on disks that answer a
// period late.  From one reader (the system said the disk seeks), all are
// tried first; a number better all the way to the end of its way is kept
// a while before fewer are tried again.
TEST(ReadControlTest, AShortRunReadsNearlyAsMuchAsAtTheBest) {
  const struct {
    const char* disk;
    Disk rate;
    bool seeks;
    int best;
    double share;  // at least
  } cases[] = {
      {"solid state, said to seek", SolidState, true, 15, 0.85},
      {"solid state", SolidState, false, 15, 0.85},
      {"spinning, said to seek", Spinning, true, 1, 0.85},
      {"spinning", Spinning, false, 1, 0.4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.disk);
    ReadControl control;
    StartReadControl(&control, 15, c.seeks);
    const double step = 0.01;
    double bytes = 0;
    int limit = control.limit;
    std::deque<int> past(3, limit);
    for (int k = 0; k < 100; k++) {
      past.push_back(limit);
      past.pop_front();
      const double read = c.rate(past.front()) * step;
      bytes += read;
      limit = NoteBytesRead(&control, static_cast<uint64_t>(read), k * step);
    }
    EXPECT_GE(bytes / c.rate(c.best), c.share);
  }
}

// One worker: nothing to control.
TEST(ReadControlTest, OneWorkerReadsAlone) {
  ReadControl control;
  StartReadControl(&control, 1, false);
  EXPECT_EQ(Play(&control, SolidState, 0, 10), 1);
}

}  // namespace
