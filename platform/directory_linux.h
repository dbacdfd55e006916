// The current directory on Linux (directory_linux.cc): what the directory
// search and the file opener need of the tracked working directory, beside
// the services of platform.h.
#ifndef FILETALLY_PLATFORM_DIRECTORY_LINUX_H_
#define FILETALLY_PLATFORM_DIRECTORY_LINUX_H_

#include <sys/types.h>

// A file's identity: the device it is on and its inode number there.
struct Identity {
  dev_t dev;
  ino_t ino;
};

// open(2) for a path of any length: a path that names an entry of the
// current directory is opened by its bare name (the entry's own, and
// cheaper: the kernel looks up one name instead of the whole path); a path
// longer than the kernel accepts in one call (PATH_MAX) is opened piece by
// piece, each directory relative to the one before.  flags as for open(2);
// O_CLOEXEC is added.  -1 on failure.
int OpenAnyLength(const char* path, int flags);

// The bare name of path when path names an entry of the current directory
// by its full path; null otherwise.
const char* NameInCurrentDirectory(const char* path);

// True when the working directory is known (it is read the first time)
// and is the logical current directory, so that relative names mean what
// the full paths built from it say.
bool CurrentDirectoryKnown();

// A listing of the working directory has just been read from fd, open on
// the directory listed.  True, with *listed its identity, when that is the
// working directory and it is still found at its full path: only then do
// the names listed belong under that path.  Otherwise the tracking is lost
// (relative names mean nothing until a directory is entered by its path)
// and false.
bool ListedInPlace(int fd, Identity* listed);

// A search of the directory listed has just yielded the entry called name,
// whose identity it saw as entry: SetCurrentDirectoryA(name) enters it only
// from that directory and only as that entry, so that a link or another
// directory swapped in under the name meanwhile is never entered.
void NoteListedEntry(const char* name, const Identity& entry, const Identity& listed);

#endif  // FILETALLY_PLATFORM_DIRECTORY_LINUX_H_
