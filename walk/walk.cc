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

// Reports the matches of the directory just entered, then starts its
// directory pass and pushes it onto passes (INVALID_HANDLE_VALUE when it
// found nothing).  True when *entry holds the pass's first entry.
bool VisitDirectory(EntryReader* reader, Reports* reports, const char* mask,
                    WIN32_FIND_DATAA* entry, std::vector<HANDLE>* passes) {
  ReadMatchingEntries(reader, mask, ReportMatch, reports);
  HANDLE search = FindFirstFileExA("*.*", FindExInfoStandard, entry, FindExSearchLimitToDirectories,
                                   nullptr, 0);
  passes->push_back(search);
  return search != INVALID_HANDLE_VALUE;
}

void EndPass(std::vector<HANDLE>* passes) {
  if (passes->back() != INVALID_HANDLE_VALUE) FindClose(passes->back());
  passes->pop_back();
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

  // The directory pass of every directory from the top one down to the
  // current one: all the walk keeps per level, so that depth costs neither
  // stack nor a path per level.  The current directory is always the one
  // whose pass is last.
  Reports reports = {textReport, csvReport};
  std::vector<HANDLE> passes;
  WIN32_FIND_DATAA entry;
  bool pending = VisitDirectory(reader, &reports, mask, &entry, &passes);
  while (!passes.empty()) {
    if (pending && IsSubdirectoryToEnter(entry) && SetCurrentDirectoryA(entry.cFileName)) {
      pending = VisitDirectory(reader, &reports, mask, &entry, &passes);
      continue;
    }
    if (passes.back() != INVALID_HANDLE_VALUE && FindNextFileA(passes.back(), &entry)) {
      pending = true;
      continue;
    }
    // This directory is done: back up to its parent, whose pass goes on.
    // When the parent can't be reached as the directory we came from (it
    // or this one was moved or removed meanwhile), its remaining names
    // would resolve elsewhere: the rest of it is left out too, and so on up.
    pending = false;
    do {
      EndPass(&passes);
    } while (!passes.empty() && !SetCurrentDirectoryA(".."));
  }

  return SetCurrentDirectoryA(saved.c_str()) != FALSE;
}
