#include <cstdio>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "app/run.h"

int main(int argc, char** argv) {
  // A console that is a file or a pipe (a script's run) takes a write per
  // 64 KiB instead of stdio's 4 KiB; a terminal keeps its line buffering,
  // so each digest shows as it is made.
  static char consoleBuffer[64 * 1024];
  if (!isatty(fileno(stdout))) setvbuf(stdout, consoleBuffer, _IOFBF, sizeof consoleBuffer);
  return RunFiletally(argc, argv);
}
