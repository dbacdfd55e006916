#include <cstdio>

#include "app/run.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  // Before anything else is opened.  A run that can't keep the console off
  // its reports does not start.  The reports are the record, and the
  // console is not: a reader of the console that goes away (a pipe into
  // "head") must not end the run with the reports cut short, and a report
  // that grows past the file size limit fails its writes, so that the run
  // says so and exits with -1, instead of being ended without a word.
  if (!GuardProcess()) return -1;
  // The console echo is written in large blocks, never a call of the
  // system per character (the Windows C runtime leaves a character device
  // unbuffered): to a file, a pipe or the null device 64 KiB at a time; a
  // terminal or console is flushed at the end of each entry's lines
  // (report/report.cc), so that each digest shows as it is made.
  static char consoleBuffer[64 * 1024];
  setvbuf(stdout, consoleBuffer, _IOFBF, sizeof consoleBuffer);
  int status = RunFiletally(argc, argv);
  // The reports are closed; the console is flushed here, before the code
  // that runs at exit, which may fail (under Wine, in a long current
  // directory), and that directory is left for a short one.
  fflush(stdout);
  LeaveLongCurrentDirectory();
  EndIfInterrupted();
  return status;
}
