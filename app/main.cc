#include <csignal>
#include <cstdio>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#endif

#include "app/interruption.h"
#include "app/run.h"
#include "platform/platform.h"

namespace {

// Gives each of the standard descriptors 0-2 that is closed the null
// device.  Otherwise the first report opened would take the number of a
// closed one, and what is written to the console (or to standard error)
// would land in it.  False when the null device can't be had.
bool OpenClosedStandardDescriptors() {
  for (int fd = 0; fd <= 2; fd++) {
#ifdef _WIN32
    // The C runtime keeps the numbers 0-2 for itself whatever the process
    // was given, but without a handle behind them; the standard handles are
    // made the null device too, for anything that asks for them.
    intptr_t handle = _get_osfhandle(fd);
    if (handle != -1 && handle != -2) continue;
    int null = _open("NUL", _O_RDWR | _O_BINARY);
    if (null < 0) return false;
    bool moved = null == fd || _dup2(null, fd) == 0;
    if (null != fd) _close(null);
    if (!moved) return false;
    const DWORD kStandard[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    SetStdHandle(kStandard[fd], reinterpret_cast<HANDLE>(_get_osfhandle(fd)));
#else
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number, as the ones below it are open.
    int null = open("/dev/null", O_RDWR);
    if (null != fd) {
      if (null >= 0) close(null);
      return false;
    }
#endif
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything else is opened.  A run that can't keep the console off
  // its reports does not start.
  if (!OpenClosedStandardDescriptors()) return -1;
#ifndef _WIN32
  // The reports are the record, and the console is not: a reader of the
  // console that goes away (a pipe into "head") must not end the run with
  // the reports cut short, so a write to it just fails.  A report that grows
  // past the file size limit fails its writes too, and the run says so and
  // exits with -1, instead of being ended without a word.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
#endif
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
