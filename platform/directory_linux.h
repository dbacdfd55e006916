// The current directory on Linux (directory_linux.cc): what the directory
// search, the file opener and the full paths need of the tracked working
// directory, beside the services of platform.h.
#ifndef FILETALLY_PLATFORM_DIRECTORY_LINUX_H_
#define FILETALLY_PLATFORM_DIRECTORY_LINUX_H_

#include <string>

#include "platform/platform.h"

// True when a and b are one file reached through one mount: the same
// device and inode, and the same mount where both readings say.
bool SameIdentity(const Identity& a, const Identity& b);

// The bare name of path when path names an entry of the current directory
// by its full path; null otherwise.
const char* NameInCurrentDirectory(const char* path);

// The logical current directory (an absolute, normalised path) when it is
// known and the working directory is it; null otherwise.  Valid until the
// current directory changes.
const std::string* KnownCurrentDirectory();

// True when the working directory is known (it is read the first time)
// and is the logical current directory, so that relative names mean what
// the full paths built from it say.
bool CurrentDirectoryKnown();

// A listing of the working directory has just been read from fd, open on
// the directory listed.  True when that is the working directory and it is
// still found at its full path: only then do the names listed belong under
// that path.  Otherwise the tracking is lost (relative names mean nothing
// until a directory is entered by its path) and false.
bool ListedInPlace(int fd);

// Enters the entry name of the working directory, which is tracked and not
// lost, only as the directory seen (EnterListedDirectory, platform.h):
// opened relative to the working directory without following a link, and
// entered only when it has that identity.  True when entered; false, with
// the working directory as it was, otherwise.
bool EnterEntryAsSeen(const char* name, const Identity& seen);

#endif  // FILETALLY_PLATFORM_DIRECTORY_LINUX_H_
