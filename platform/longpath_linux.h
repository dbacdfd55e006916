// Opening paths of any length on Linux (longpath_linux.cc).
#ifndef FILETALLY_PLATFORM_LONGPATH_LINUX_H_
#define FILETALLY_PLATFORM_LONGPATH_LINUX_H_

// open(2) for a path of any length: a path longer than the kernel accepts
// in one call (PATH_MAX) is opened piece by piece, each directory relative
// to the one before.  flags as for open(2); O_CLOEXEC is added.  -1 on
// failure.
int OpenAnyLength(const char* path, int flags);

#endif  // FILETALLY_PLATFORM_LONGPATH_LINUX_H_
