// Entering the walk's directories on Linux: each step is checked by the
// current-directory tracker (directory_linux.cc), down into a listed
// subdirectory as the identity its search saw and back up by "..", so
// nothing is held.
#include "platform/directory_linux.h"
#include "platform/platform.h"

bool EnterListedDirectory(const ListedSubdirectory& listed, DirectoryHold*) {
  return EnterEntryAsSeen(listed.data.cFileName, listed.seen);
}

bool HoldCurrentDirectory(DirectoryHold*) { return true; }

void ReleaseDirectory(DirectoryHold*) {}
