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

// Whether report writes into the same file as other, which only the null
// device may take from two writers.
bool SharedWith(FILE* report, FILE* other) {
  return SameFile(report, other) && !IsNullDevice(report);
}

// The streams a report being created must not share its file with (null:
// none), for RefuseShared.
struct TakenFiles {
  FILE* streams[2];
};

// CreateReportFile's refusal: a report that is the file of one of the
// taken streams is refused before it is emptied, so that the file (the
// console's own, output appended to a log) keeps its bytes.
bool RefuseShared(FILE* report, void* context) {
  for (FILE* taken : static_cast<const TakenFiles*>(context)->streams) {
    if (taken != nullptr && SharedWith(report, taken)) return true;
  }
  return false;
}

// How the walk of the tree ended.
enum class WalkOutcome {
  kTaken,
  kNoStart,  // the starting directory could not be entered
  // The starting directory was not found at its path when the walk came
  // back to it: moved or removed meanwhile, with what was still to be
  // walked in it left out.
  kStartMoved,
  kOutOfMemory,
};

// Enters the starting directory and walks it into the reports.
WalkOutcome TakeInventory(FILE* textReport, FILE* csvReport, const char* start, const char* mask) {
  // This thread lists and enters the tree: the paths it is given and the
  // names it lists mean what they say, never a redirected folder.
  TurnOffFileSystemRedirection();
  if (!SetCurrentDirectoryA(start)) return WalkOutcome::kNoStart;
  // The reader of the entries, with the best MD5 engine this CPU runs and
  // a worker for every core this process may use.
  EntryReader* reader = CreateEntryReader(Md5BestEngine(), CoresAvailable());
  if (reader == nullptr) return WalkOutcome::kOutOfMemory;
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
    Reports reports = {textReport, csvReport, StampMemo()};
    back = WalkDirectory(CurrentDirectory(&full) ? full.c_str() : start, mask, reader,
                         WriteToReports, &reports, &InterruptionRequest());
  } catch (const std::bad_alloc&) {
    DestroyEntryReader(reader);
    throw;
  }
  DestroyEntryReader(reader);
  return back ? WalkOutcome::kTaken : WalkOutcome::kStartMoved;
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
  // relative report paths are taken from where the tool was started
  // (CreateReportFile: never through an entry that another user planted).
  // A report that is the console's own file (output redirected into it, a
  // pipe or terminal named by a path) would get the console's lines among
  // its records: it is refused as if it could not be created.  The null
  // device keeps nothing, so anything may share it.
  TakenFiles console = {{stdout, nullptr}};
  FILE* textReport = CreateReportFile(textPath, RefuseShared, &console);
  if (textReport == nullptr) {
    printf("The file '%s' was not opened\n", textPath);
    return -1;
  }
  // Two paths of one file (the same name twice, a link, a hard link, one
  // pipe) would write both reports over each other into it: the second is
  // refused as if it could not be created.
  TakenFiles reportsSoFar = {{stdout, textReport}};
  FILE* csvReport = CreateReportFile(csvPath, RefuseShared, &reportsSoFar);
  if (csvReport == nullptr) {
    printf("The file '%s' was not opened\n", csvPath);
    // Nothing was written yet: the text report stays, empty.
    fclose(textReport);
    return -1;
  }
  // From here on an interruption ends the walk at an entry boundary, and
  // the run closes both reports (before, it ends the process with nothing
  // written).
  CatchInterruption();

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
  WalkOutcome taken = WalkOutcome::kOutOfMemory;
  try {
    taken = TakeInventory(textReport, csvReport, start, mask);
  } catch (const std::bad_alloc&) {
    taken = WalkOutcome::kOutOfMemory;
  }
  if (InterruptionRequest().load()) {
    // The reports hold the entries up to the one the interruption found;
    // nothing else is said but what failed to be written.
    CloseReports(textReport, textPath, csvReport, csvPath);
    return -1;
  }
  if (taken == WalkOutcome::kNoStart) {
    printf("Couldn't get the starting directory.\n");
    // The reports stay as they are: the text report empty, the CSV report
    // holding its header, which may have failed to be written too.
    CloseReports(textReport, textPath, csvReport, csvPath);
    return -1;
  }
  bool written = CloseReports(textReport, textPath, csvReport, csvPath);
  if (taken == WalkOutcome::kOutOfMemory) {
    printf("Not enough memory to take the inventory.\n");
    return -1;
  }
  if (taken == WalkOutcome::kStartMoved) {
    printf("The starting directory was moved or removed while it was walked.\n");
  }
  return written ? 0 : -1;
}
