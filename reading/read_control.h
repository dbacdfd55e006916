// How many workers read at once while the cache is cold (read_control.cc):
// as many as pay, found by measuring what the reads achieve as the run
// goes.  A solid-state or virtual disk reads faster with many reads under
// way; a disk that seeks, slower (it seeks between the files): what the
// system says of the disk only sets where the measuring starts.
#ifndef FILETALLY_READING_READ_CONTROL_H_
#define FILETALLY_READING_READ_CONTROL_H_

#include <cstdint>

// The controller.  Invariants: 1 <= limit <= most and 1 <= best <= most;
// bestRate is the rate measured over the last period at best (0 before
// any); bytes were read since periodStart, at limit; limit is best, or
// best + way * stride being tried (way is +1 or -1, stride >= 1); tried
// counts the ways tried at this stride without a better rate; while rest
// is not 0, limit stays at best for that many more periods; settling
// while the period under way is the first since limit changed; leap while
// limit is all workers tried straight from one, the system having said the
// disk seeks (the first try of such a run).
struct ReadControl {
  int most = 1;
  int limit = 1;
  int best = 1;
  double bestRate = 0;
  int way = 1;
  int stride = 1;
  int tried = 0;
  int rest = 0;
  uint64_t bytes = 0;
  double periodStart = -1;
  bool settling = false;  // the period under way follows a change: not judged
  bool leap = false;
};

// Starts the controller for most workers: at one reader when seeks (the
// system says the disk seeks), with all of them to be tried first, else at
// most.
void StartReadControl(ReadControl* control, int most, bool seeks);

// Notes bytes read at time now (seconds, of any steady clock) and gives
// the number of workers that may read at once.  Each period (50 ms and
// 4 MiB at least) ends with the rate it measured, at the limit it had: a
// rate a tenth better than the best's makes that limit the best and tries
// the next one a stride on the same way (half of the workers at first;
// from one reader said to seek, all of them); a worse one goes back to the
// best and tries the other way, then strides half as long, down to one
// worker.  When no way is better, when the best is better all the way to
// the end of its way (all workers, or one), and when all tried straight
// from one reader said to seek are worse, the best is kept for 16 periods,
// and the climb starts again: each try costs a short run two periods at
// another rate.  The period after each change is not judged: the workers
// still read the files they took before it.
int NoteBytesRead(ReadControl* control, uint64_t bytes, double now);

#endif  // FILETALLY_READING_READ_CONTROL_H_
