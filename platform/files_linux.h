// Regular files on Linux (files_linux.cc), beside the services of
// platform.h: the opener that they and the VERSION services share.
#ifndef FILETALLY_PLATFORM_FILES_LINUX_H_
#define FILETALLY_PLATFORM_FILES_LINUX_H_

#include <sys/stat.h>

// Opens path (a bare name in the current directory, or a path of any
// length) read-only when it names a regular file that is not on a kernel
// pseudo file system (filesystem_linux.h), never anything else for more
// than the moment a named pipe swapped in takes (without blocking): a
// symbolic link is followed through a descriptor that opens nothing
// (O_PATH) until its target shows as a regular file.  *st (kDescriptionMask
// of describe_linux.h) is read from the descriptor, before any byte is
// read.  The descriptor, or -1 (errno EMFILE or ENFILE when no descriptor
// was to be had).
int OpenRegularFileFd(const char* path, struct statx* st);

#endif  // FILETALLY_PLATFORM_FILES_LINUX_H_
