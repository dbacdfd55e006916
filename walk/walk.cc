#include "walk/walk.h"

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "reading/reader.h"

namespace {

bool IsDotName(const char* name) { return strcmp(name, ".") == 0 || strcmp(name, "..") == 0; }

// A subdirectory the walk goes down into: a directory, neither a symbolic
// link to one (a reparse point) nor "." or "..".
bool IsSubdirectoryToEnter(const ListedSubdirectory& listed) {
  return (listed.data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (listed.data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
         !IsDotName(listed.data.cFileName);
}

// What the walk does with each entry, the reader that hands them on, and
// the request to stop (null: none).
struct Reporting {
  ReportEntry report;
  void* context;
  EntryReader* reader;
  const std::atomic<bool>* stop;
};

bool StopRequested(const Reporting& reporting) {
  return reporting.stop != nullptr && reporting.stop->load(std::memory_order_relaxed);
}

// Hands an entry to the caller's callback, unless a stop was asked for:
// then this entry and the rest are left out, and the reader is stopped.
void ReportUnlessStopped(const EntryFacts& facts, void* context) {
  const Reporting* reporting = static_cast<const Reporting*>(context);
  if (StopRequested(*reporting)) {
    StopReading(reporting->reader);
    return;
  }
  reporting->report(facts, reporting->context);
}

// One directory the walk is in or below: its directory pass
// (INVALID_HANDLE_VALUE when it found nothing) and what keeps it from being
// renamed or replaced meanwhile.
struct Level {
  HANDLE pass;
  DirectoryHold hold;
};

// Reports the matches of the directory just entered (held in hold), then
// starts its directory pass and pushes its level onto levels.  True when
// *entry holds the pass's first entry.
bool VisitDirectory(EntryReader* reader, Reporting* reporting, const char* mask,
                    const DirectoryHold& hold, ListedSubdirectory* entry,
                    std::vector<Level>* levels) {
  // A directory whose listing showed no subdirectory is not listed again.
  const bool mayHoldSubdirectory =
      ReadMatchingEntries(reader, mask, ReportUnlessStopped, reporting);
  HANDLE search = mayHoldSubdirectory ? FindFirstSubdirectory(entry) : INVALID_HANDLE_VALUE;
  levels->push_back(Level{search, hold});
  return search != INVALID_HANDLE_VALUE;
}

// Ends the pass of the current directory and goes back up to its parent
// (when there is one), and only then lets the directory go.  False when
// the parent can't be reached.
bool LeaveLevel(std::vector<Level>* levels) {
  Level done = levels->back();
  levels->pop_back();
  if (done.pass != INVALID_HANDLE_VALUE) FindClose(done.pass);
  bool up = levels->empty() || SetCurrentDirectoryA("..");
  ReleaseDirectory(&done.hold);
  return up;
}

}  // namespace

bool CurrentDirectory(std::string* path) {
  // One call for most paths; a longer one is asked for again at the size
  // the first call said it needs.  The directory may change in between (to
  // a longer path): then the second call fails too.
  char buffer[256];
  DWORD length = GetCurrentDirectoryA(sizeof buffer, buffer);
  if (length != 0 && length < sizeof buffer) {
    path->assign(buffer, length);
    return true;
  }
  if (length != 0) {
    path->resize(length);
    DWORD written = GetCurrentDirectoryA(length, &(*path)[0]);
    if (written != 0 && written < length) {
      path->resize(written);
      return true;
    }
  }
  path->clear();
  return false;
}

bool WalkDirectory(const char* directory, const char* mask, EntryReader* reader, ReportEntry report,
                   void* context, const std::atomic<bool>* stop) {
  std::string saved;
  if (!CurrentDirectory(&saved)) return true;
  if (IsDotName(directory)) return true;
  if (!SetCurrentDirectoryA(directory)) return true;

  // The top directory is held as it was entered, by its path.  One that
  // can't be held is not walked, as a subdirectory that can't be held is
  // not entered: nothing would keep it from being renamed or replaced
  // meanwhile.
  DirectoryHold hold;
  if (!HoldCurrentDirectory(&hold)) return SetCurrentDirectoryA(saved.c_str()) != FALSE;

  // The level of every directory from the top one down to the current
  // one: all the walk keeps per level, so that depth costs neither stack
  // nor a path per level.  The current directory is always the one whose
  // level is last.
  Reporting reporting = {report, context, reader, stop};
  std::vector<Level> levels;
  ListedSubdirectory entry;
  bool pending = VisitDirectory(reader, &reporting, mask, hold, &entry, &levels);
  while (!levels.empty()) {
    if (StopRequested(reporting)) {
      // Asked to stop: whatever is left is left out, level by level.
      while (!levels.empty()) LeaveLevel(&levels);
      break;
    }
    if (pending && IsSubdirectoryToEnter(entry)) {
      DirectoryHold entered;
      if (EnterListedDirectory(entry, &entered)) {
        pending = VisitDirectory(reader, &reporting, mask, entered, &entry, &levels);
        continue;
      }
    }
    if (levels.back().pass != INVALID_HANDLE_VALUE &&
        FindNextSubdirectory(levels.back().pass, &entry)) {
      pending = true;
      continue;
    }
    // This directory is done: back up to its parent, whose pass goes on.
    // When the parent can't be reached as the directory we came from (it
    // or this one was moved or removed meanwhile), its remaining names
    // would resolve elsewhere: the rest of it is left out too, and so on up.
    pending = false;
    bool up = false;
    do {
      up = LeaveLevel(&levels);
    } while (!up && !levels.empty());
  }

  // The last directories' entries may still be read: their facts are
  // handed to the reports before the walk ends.
  FinishReadingEntries(reader);
  return SetCurrentDirectoryA(saved.c_str()) != FALSE;
}
