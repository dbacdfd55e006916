// Regular files on Linux (files_linux.cc), beside the services of
// platform.h: the opener that they and the VERSION services share.
#ifndef FILETALLY_PLATFORM_FILES_LINUX_H_
#define FILETALLY_PLATFORM_FILES_LINUX_H_

#include <sys/stat.h>

#include "platform/platform.h"
#include "platform/search_linux.h"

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

// What a thread opens and describes listed entries by (platform.h).
// Invariants: ownTable when the thread was given a table of descriptors of
// its own, threadFds then its /proc/thread-self/fd (-1 when it could not
// be had: nothing is then opened); listing is the listing
// pointed at (or null); directory describes it as this thread reaches it:
// with ownTable, directory.fd is this thread's descriptor of it, or -1
// until it is had, and directory.descriptors is threadFds; without,
// directory is the listing's own.
struct ListingAccess {
  bool ownTable = false;
  int threadFds = -1;
  const Listing* listing = nullptr;
  ListedDirectory directory;
};

// The directory of the listing access is pointed at, as access's thread
// reaches it: null, with errno set, when its descriptor can't be had.
const ListedDirectory* AccessedDirectory(ListingAccess* access);

#endif  // FILETALLY_PLATFORM_FILES_LINUX_H_
