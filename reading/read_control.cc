// How many workers read at once while the cache is cold: a hill climb over
// the rate of bytes read, one period at a time, in strides that narrow to
// one worker.
#include "reading/read_control.h"

namespace {

const double kPeriodSeconds = 0.05;
const uint64_t kPeriodBytes = 4u << 20;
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
}

int NoteBytesRead(ReadControl* control, uint64_t bytes, double now) {
  ReadControl& c = *control;
  if (c.periodStart < 0) c.periodStart = now;
  c.bytes += bytes;
  double seconds = now - c.periodStart;
  if (seconds < kPeriodSeconds || c.bytes < kPeriodBytes) return c.limit;
  double rate = static_cast<double>(c.bytes) / seconds;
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
