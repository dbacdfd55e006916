// The current directory on Linux (directory_linux.cc): what the directory
// search, the file opener and the full paths need of the tracked working
// directory, beside the services of platform.h.
#ifndef FILETALLY_PLATFORM_DIRECTORY_LINUX_H_
#define FILETALLY_PLATFORM_DIRECTORY_LINUX_H_

#include <sys/types.h>

#include <string>

// A file's identity: the device it is on and its inode number there.
struct Identity {
  dev_t dev;
  ino_t ino;
};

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
