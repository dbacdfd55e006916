// How many workers read at once while the cache is cold: a hill climb over
// the rate of bytes read, one period at a time, in strides that narrow to
// one worker.
#include "reading/read_control.h"

namespace {

const double kPeriodSeconds = 0.05;
const uint64_t kPeriodBytes = 4u << 20;
// The first period, at the start the system's word on the disk set: short,
// since the run reads at that rate until it ends.
const double kFirstPeriodSeconds = 0.01;
const uint64_t kFirstPeriodBytes = 512u << 10;
// A rate counts as better when it is this much better (the measures of a
// shared disk vary).
const double kBetter = 1.1;
// Periods at the best limit, once every way was tried in vain, before the
// climb starts again: the disk's answer may change (another reader).
const int kRestPeriods = 16;

int Clamp(int limit, int most) { return limit < 1 ? 1 : limit > most ? most : limit; }

// Starts a climb from the best: the widest stride, the given way.
void Climb(ReadControl* c, int way) {
  c->stride = c->most / 2 > 1 ? c->most / 2 : 1;
  c->way = way;
  c->tried = 0;
}

// The way from the best was tried in vain: the other way, then a narrower
// stride, and at a stride of one, rest at the best.
void TurnBack(ReadControl* c) {
  c->way = -c->way;
  if (++c->tried < 2) return;
  c->tried = 0;
  if (c->stride > 1) {
    c->stride /= 2;
  } else {
    c->rest = kRestPeriods;
  }
}

// Moves the limit on from the rate measured over a period at it.
void Judge(ReadControl* control, double rate) {
  ReadControl& c = *control;
  if (c.limit == c.best) {
    // A period at the best: its rate is the best's now.
    c.bestRate = rate;
    if (c.rest > 0) {
      if (--c.rest > 0) return;
      Climb(&c, c.way);
    }
  } else if (rate > c.bestRate * kBetter) {
    c.best = c.limit;
    c.bestRate = rate;
    c.tried = 0;
    c.leap = false;
    if (Clamp(c.best + c.way * c.stride, c.most) == c.best) {
      // Better all the way to the end of this way (all workers, or one):
      // the best is kept before anything else is tried, since each try
      // the other way costs two periods at a worse rate.
      c.rest = kRestPeriods;
      return;
    }
  } else if (c.leap) {
    // All workers read slower than one on a disk said to seek: the
    // system was right, for now.
    c.leap = false;
    c.limit = c.best;
    c.rest = kRestPeriods;
    return;
  } else {
    TurnBack(&c);
    c.limit = c.best;
    return;
  }
  // The next limit to try from the best; none where the way ends.
  for (int turns = 0; turns < 4 && c.rest == 0; turns++) {
    int next = Clamp(c.best + c.way * c.stride, c.most);
    if (next != c.best) {
      c.limit = next;
      return;
    }
    TurnBack(&c);
  }
  c.limit = c.best;
}

}  // namespace

void StartReadControl(ReadControl* control, int most, bool seeks) {
  *control = ReadControl();
  control->most = most < 1 ? 1 : most;
  control->limit = control->best = seeks ? 1 : control->most;
  // From one reader there is only more to try; from all, only fewer.
  Climb(control, seeks ? 1 : -1);
  // What the system says of a disk is a hint: from one reader, all are
  // tried first, so that a disk that reads faster with many reads under
  // way gets them after two periods, whatever it said.
  if (seeks && control->most > 1) {
    control->stride = control->most - 1;
    control->leap = true;
  }
}

int NoteBytesRead(ReadControl* control, uint64_t bytes, double now) {
  ReadControl& c = *control;
  if (c.periodStart < 0) c.periodStart = now;
  c.bytes += bytes;
  double seconds = now - c.periodStart;
  const bool first = c.bestRate == 0 && c.limit == c.best;
  if (seconds < (first ? kFirstPeriodSeconds : kPeriodSeconds)) return c.limit;
  double rate = static_cast<double>(c.bytes) / seconds;
  // A period ends with enough bytes to judge by; one that is not judged,
  // or whose rate is clearly worse than the best's, needs only its time
  // (a slow try would otherwise take long to end).
  const bool clearlyWorse = c.limit != c.best && rate * 2 < c.bestRate;
  if (c.bytes < (first ? kFirstPeriodBytes : kPeriodBytes) && !c.settling && !clearlyWorse) {
    return c.limit;
  }
  c.bytes = 0;
  c.periodStart = now;
  // The first period after a change still reads at the limit before (the
  // workers go on with the files they hold): it is not judged.
  if (c.settling) {
    c.settling = false;
    return c.limit;
  }
  const int before = c.limit;
  Judge(&c, rate);
  if (c.limit != before) c.settling = true;
  return c.limit;
}
