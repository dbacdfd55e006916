// Opening files by paths of any length (Linux).
#ifndef FILETALLY_PLATFORM_OPEN_LINUX_H_
#define FILETALLY_PLATFORM_OPEN_LINUX_H_

#include <cstdint>

// open(2) for a path of any length: a path longer than the kernel accepts in
// one call (PATH_MAX) is opened piece by piece, each directory relative to
// the one before.  flags as for open(2); O_CLOEXEC is added.  -1 on failure.
int OpenAnyLength(const char* path, int flags);

// Opens path read-only when it names a regular file (symbolic links
// followed), without blocking on a named pipe.  Returns the descriptor, or
// -1 for anything else or on failure.  *size, when size is not null, is set
// to the file's size.
int OpenRegularFd(const char* path, uint64_t* size = nullptr);

#endif  // FILETALLY_PLATFORM_OPEN_LINUX_H_
