// Entering the walk's directories on Linux: SetCurrentDirectoryA checks
// each step itself (directory_linux.cc), so nothing is held.
#include "platform/platform.h"

bool EnterListedDirectory(const char* name, DirectoryHold*) {
  return SetCurrentDirectoryA(name) != FALSE;
}

bool HoldCurrentDirectory(DirectoryHold*) { return true; }

void ReleaseDirectory(DirectoryHold*) {}
