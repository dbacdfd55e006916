// Opening files by paths of any length (Linux).
#ifndef FILETALLY_PLATFORM_OPEN_LINUX_H_
#define FILETALLY_PLATFORM_OPEN_LINUX_H_

#include <cstdint>

// open(2) for a path of any length: a path that names an entry of the
// current directory is opened by its bare name (the entry's own, and
// cheaper: the kernel looks up one name instead of the whole path); a path
// longer than the kernel accepts in one call (PATH_MAX) is opened piece by
// piece, each directory relative to the one before.  flags as for open(2);
// O_CLOEXEC is added.  -1 on failure.
int OpenAnyLength(const char* path, int flags);

// The bare name of path when path names an entry of the current directory
// by its full path; null otherwise (platform_linux.cc).
const char* NameInCurrentDirectory(const char* path);

// Opens path read-only when it names a regular file (symbolic links
// followed), without blocking on a named pipe.  Returns the descriptor, or
// -1 for anything else or on failure.  *size, when size is not null, is set
// to the file's size.
int OpenRegularFd(const char* path, uint64_t* size = nullptr);

// Gives back a descriptor that OpenRegularFd returned for path.  It is kept
// open (one at a time) for the next OpenRegularFd or OpenRegularFile of the
// same path, which takes it instead of opening the file again: a file's
// version block is read, and its digest taken, right after its version block
// was looked for, and an open costs several system calls.  Parking another
// descriptor closes it.
void ParkRegularFd(int fd, const char* path);

#endif  // FILETALLY_PLATFORM_OPEN_LINUX_H_
