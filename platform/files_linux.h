// Regular files on Linux (files_linux.cc), beside the services of
// platform.h: the opener that they and the VERSION services share.
#ifndef FILETALLY_PLATFORM_FILES_LINUX_H_
#define FILETALLY_PLATFORM_FILES_LINUX_H_

#include <sys/stat.h>

// Opens path (a bare name in the current directory, or a path of any
// length) read-only when it names a regular file that is not on a kernel
// pseudo file system (filesystem_linux.h), and never anything else, not
// even for a moment: the name may have been given to a device node or a
// named pipe since it was listed, and opening one reaches a driver or
// releases a writer.  The name is first opened with O_PATH, which opens
// nothing, and without following a link; a link is then followed the same
// way; what was found is looked at, and only a regular file of a real file
// system is opened for reading, as the very file held (through
// /proc/self/fd, or by its file handle where there is no /proc).  *st
// (kDescriptionMask of describe_linux.h) describes that file, read before
// it was opened, so before any byte of it was read.  The descriptor, or -1
// (errno EMFILE or ENFILE when no descriptor was to be had).
int OpenRegularFileFd(const char* path, struct statx* st);

#endif  // FILETALLY_PLATFORM_FILES_LINUX_H_
