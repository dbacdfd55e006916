// What was learnt of the files read last, each with the state the file was
// in when it was read: the digests kept for the second report and for the
// files read ahead (digest_file.cc), the files known to have no version
// block (version_linux.cc).  What is kept stands for a new reading only
// while a look at the file finds the same state (SameFileState), and only
// settled states (IsSettledState) are kept.
#ifndef FILETALLY_PLATFORM_KEPT_FILES_H_
#define FILETALLY_PLATFORM_KEPT_FILES_H_

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/platform.h"

template <typename Fact>
struct KeptFile {
  std::string path;  // empty when the slot is free
  size_t key = 0;    // a hash of path: paths of one directory differ at their ends only
  FileState state;
  Fact fact;
};

inline size_t KeyOf(const char* path) { return std::hash<std::string_view>()(path); }

// The last count files kept, oldest first to be replaced.
template <typename Fact, size_t count>
struct KeptFiles {
  KeptFile<Fact> slot[count];
  size_t next = 0;   // the slot the next file goes to
  size_t found = 0;  // the slot found last
};

// What is kept for path, or null.  Files are asked about in the order they
// were kept, each once per report, so the search starts at the one found
// last.
template <typename Fact, size_t count>
KeptFile<Fact>* FindKept(KeptFiles<Fact, count>* kept, const char* path) {
  const size_t key = KeyOf(path);
  for (size_t k = 0; k < count; k++) {
    size_t at = (kept->found + k) % count;
    if (kept->slot[at].key != key || kept->slot[at].path != path) continue;
    kept->found = at;
    return &kept->slot[at];
  }
  return nullptr;
}

// Keeps fact for path in state, in place of what was kept for the same
// path, or else of the oldest.  A state that is not settled is not kept.
template <typename Fact, size_t count>
void Keep(KeptFiles<Fact, count>* kept, const char* path, const FileState& state,
          const Fact& fact) {
  if (!IsSettledState(state)) return;
  KeptFile<Fact>* slot = FindKept(kept, path);
  if (slot == nullptr) {
    slot = &kept->slot[kept->next];
    kept->next = (kept->next + 1) % count;
  }
  slot->path = path;
  slot->key = KeyOf(path);
  slot->state = state;
  slot->fact = fact;
}

// True when now, a look at the file of slot, finds it in the state it was
// kept in; what no longer holds is forgotten.
template <typename Fact>
bool StillHolds(KeptFile<Fact>* slot, const FileState& now) {
  if (SameFileState(now, slot->state)) return true;
  slot->path.clear();
  slot->key = 0;
  return false;
}

#endif  // FILETALLY_PLATFORM_KEPT_FILES_H_
