// The current directory on Linux (directory_linux.cc): what the directory
// search, the file opener and the full paths need of the tracked working
// directory, beside the services of platform.h.
#ifndef FILETALLY_PLATFORM_DIRECTORY_LINUX_H_
#define FILETALLY_PLATFORM_DIRECTORY_LINUX_H_

#include <sys/types.h>

#include <cstdint>
#include <string>

// A file's identity: the device it is on, its inode number there, and the
// mount it was reached through.  A device number freed by an unmount is
// handed to the next mount at once, and the roots of many file systems
// share inode numbers (a tmpfs's and a proc's are both 1), so where the
// system says (statx(2)) the mount tells them apart: its unique ID, never
// given to another mount (Linux 6.8), else its ID, which is given to
// another mount only once this one is gone.  0 when the system doesn't say.
struct Identity {
  dev_t dev;
  ino_t ino;
  uint64_t mount;
};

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
