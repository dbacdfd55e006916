#include "walk/walk.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "reading/reader.h"
#include "report/report.h"

namespace {

bool IsDotName(const char* name) { return strcmp(name, ".") == 0 || strcmp(name, "..") == 0; }

// A subdirectory the walk goes down into: a directory, neither a symbolic
// link to one (a reparse point) nor "." or "..".
bool IsSubdirectoryToEnter(const WIN32_FIND_DATAA& entry) {
  return (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
         !IsDotName(entry.cFileName);
}

// The two report streams, for ReportMatch.
struct Reports {
  FILE* text;
  FILE* csv;
};

void ReportMatch(const EntryFacts& facts, void* context) {
  const Reports* reports = static_cast<const Reports*>(context);
  WriteTextRecord(reports->text, facts);
  WriteCsvRow(reports->csv, facts);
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
bool VisitDirectory(EntryReader* reader, Reports* reports, const char* mask,
                    const DirectoryHold& hold, WIN32_FIND_DATAA* entry,
                    std::vector<Level>* levels) {
  ReadMatchingEntries(reader, mask, ReportMatch, reports);
  HANDLE search = FindFirstFileExA("*.*", FindExInfoStandard, entry, FindExSearchLimitToDirectories,
                                   nullptr, 0);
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

bool WalkDirectory(FILE* textReport, FILE* csvReport, const char* directory, const char* mask,
                   EntryReader* reader) {
  std::string saved;
  if (!CurrentDirectory(&saved)) return true;
  if (IsDotName(directory)) return true;
  if (!SetCurrentDirectoryA(directory)) return true;

  // The level of every directory from the top one down to the current
  // one: all the walk keeps per level, so that depth costs neither stack
  // nor a path per level.  The current directory is always the one whose
  // level is last.  The top one is held as it was entered, by its path.
  Reports reports = {textReport, csvReport};
  std::vector<Level> levels;
  WIN32_FIND_DATAA entry;
  DirectoryHold hold;
  HoldCurrentDirectory(&hold);
  bool pending = VisitDirectory(reader, &reports, mask, hold, &entry, &levels);
  while (!levels.empty()) {
    if (pending && IsSubdirectoryToEnter(entry)) {
      DirectoryHold entered;
      if (EnterListedDirectory(entry.cFileName, &entered)) {
        pending = VisitDirectory(reader, &reports, mask, entered, &entry, &levels);
        continue;
      }
    }
    if (levels.back().pass != INVALID_HANDLE_VALUE && FindNextFileA(levels.back().pass, &entry)) {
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
