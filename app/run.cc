#include "app/run.h"

#include <cstdio>
#include <new>
#include <string>

#include "digest/md5_lanes.h"
#include "platform/platform.h"
#include "platform/threads.h"
#include "reading/reader.h"
#include "report/report.h"
#include "walk/walk.h"

namespace {

// The tool's name and version; FILETALLY_VERSION is the project version
// (CMakeLists.txt), handed in by app/CMakeLists.txt, so that the banner and
// the packages never disagree.
const char kBanner[] = "Filetally " FILETALLY_VERSION;
const char kContact[] = "filetally@example.org";

// Flushes and closes a report; false when any write to it failed.  The
// flush is a call of its own: not every C runtime reports a write that
// fails while fclose flushes (Wine's msvcrt returns 0 then).
bool CloseReport(FILE* report, const char* path) {
  bool failed = fflush(report) != 0;
  if (ferror(report) != 0) failed = true;
  if (fclose(report) != 0) failed = true;
  if (failed) printf("The file '%s' could not be written\n", path);
  return !failed;
}

// Closes both reports, the text report first; false when any write to
// either failed (each such report is named once).
bool CloseReports(FILE* textReport, const char* textPath, FILE* csvReport, const char* csvPath) {
  bool textWritten = CloseReport(textReport, textPath);
  bool csvWritten = CloseReport(csvReport, csvPath);
  return textWritten && csvWritten;
}

// How the walk of the tree ended.
enum class Inventory {
  kTaken,
  kNoStart,  // the starting directory could not be entered
  // The starting directory was not found at its path when the walk came
  // back to it: moved or removed meanwhile, with what was still to be
  // walked in it left out.
  kStartMoved,
  kOutOfMemory,
};

// Enters the starting directory and walks it into the reports.
Inventory TakeInventory(FILE* textReport, FILE* csvReport, const char* start, const char* mask) {
  if (!SetCurrentDirectoryA(start)) return Inventory::kNoStart;
  // The reader of the entries, with the best MD5 engine this CPU runs and
  // a worker for every core this process may use.
  EntryReader* reader = CreateEntryReader(Md5BestEngine(), CoresAvailable());
  if (reader == nullptr) return Inventory::kOutOfMemory;
  // The walk enters the directory it is given from where it stands, so a
  // relative starting directory is handed on as the full path of the
  // directory just entered: the walk then covers it, and nothing below it.
  // Nothing relative is resolved after the walk, so a walk that could not
  // get back to where it started leaves nothing more to be done.
  // Memory that can't be had ends the run (RunFiletally): the reader's
  // workers are stopped first.
  bool back = false;
  try {
    std::string full;
    back = WalkDirectory(textReport, csvReport, CurrentDirectory(&full) ? full.c_str() : start,
                         mask, reader);
  } catch (const std::bad_alloc&) {
    DestroyEntryReader(reader);
    throw;
  }
  DestroyEntryReader(reader);
  return back ? Inventory::kTaken : Inventory::kStartMoved;
}

}  // namespace

int RunFiletally(int argc, char** argv) {
  if (argc != 5) {
    printf("\nusage : %s <starting directory> <filemask> <output.txt> <output.csv>\n\n", kBanner);
    printf("%s\n", kContact);
    return 0;
  }
  const char* start = argv[1];
  const char* mask = argv[2];
  const char* textPath = argv[3];
  const char* csvPath = argv[4];

  // Both reports are opened before the starting directory is entered, so
  // relative report paths are taken from where the tool was started.  A
  // report that is the console's own file (output redirected into it)
  // would get the console's lines among its records: it is refused as if
  // it could not be created.
  FILE* textReport = fopen(textPath, "w");
  if (textReport == nullptr || SameRegularFile(textReport, stdout)) {
    printf("The file '%s' was not opened\n", textPath);
    if (textReport != nullptr) fclose(textReport);
    return -1;
  }
  // Two paths of one file (the same name twice, a link, a hard link) would
  // write both reports over each other into it: the second is refused as
  // if it could not be created.
  FILE* csvReport = fopen(csvPath, "w");
  if (csvReport == nullptr || SameRegularFile(textReport, csvReport) ||
      SameRegularFile(csvReport, stdout)) {
    printf("The file '%s' was not opened\n", csvPath);
    // Nothing was written yet: the text report stays, empty.
    if (csvReport != nullptr) fclose(csvReport);
    fclose(textReport);
    return -1;
  }

  // The reports are written in large pieces: a few system calls per hundred
  // entries instead of one per few.
  static char textBuffer[1 << 16], csvBuffer[1 << 16];
  setvbuf(textReport, textBuffer, _IOFBF, sizeof textBuffer);
  setvbuf(csvReport, csvBuffer, _IOFBF, sizeof csvBuffer);

  // A write that fails, here or in the walk, leaves its stream's error
  // indicator set; CloseReport finds it there.
  WriteCsvHeader(csvReport);

  // Memory that can't be had ends the run here, whatever part of it asked:
  // the reports keep what was written, and are flushed and closed.
  Inventory taken = Inventory::kOutOfMemory;
  try {
    taken = TakeInventory(textReport, csvReport, start, mask);
  } catch (const std::bad_alloc&) {
    taken = Inventory::kOutOfMemory;
  }
  if (taken == Inventory::kNoStart) {
    printf("Couldn't get the starting directory.\n");
    // The reports stay as they are: the text report empty, the CSV report
    // holding its header, which may have failed to be written too.
    CloseReports(textReport, textPath, csvReport, csvPath);
    return -1;
  }
  bool written = CloseReports(textReport, textPath, csvReport, csvPath);
  if (taken == Inventory::kOutOfMemory) {
    printf("Not enough memory to take the inventory.\n");
    return -1;
  }
  if (taken == Inventory::kStartMoved) {
    printf("The starting directory was moved or removed while it was walked.\n");
  }
  return written ? 0 : -1;
}
