// A reader stopped from its own callback after a given number of entries,
// for the tests of StopReading.
#ifndef FILETALLY_TESTS_STOPPING_H_
#define FILETALLY_TESTS_STOPPING_H_

#include <cstddef>

#include "reading/reader.h"

// The callback's context: the reader to stop, after how many entries, and
// how many were handed on so far.
struct Stopping {
  EntryReader* reader;
  size_t stopAt;
  size_t reported;
};

// A ReportEntry that counts the entries and stops the reader at stopAt.
inline void CountAndStop(const EntryFacts&, void* context) {
  Stopping* stopping = static_cast<Stopping*>(context);
  if (++stopping->reported == stopping->stopAt) StopReading(stopping->reader);
}

#endif  // FILETALLY_TESTS_STOPPING_H_
