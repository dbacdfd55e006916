// Regular files on Linux (files_linux.cc), beside the services of
// platform.h: how a thread reaches the listings whose entries it opens.
#ifndef FILETALLY_PLATFORM_FILES_LINUX_H_
#define FILETALLY_PLATFORM_FILES_LINUX_H_

#include <sys/stat.h>

#include "platform/platform.h"
#include "platform/search_linux.h"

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

// Opens for reading the regular file at path, of any file system (the
// system's own texts under /proc and the cgroup file systems included),
// and nothing else, not even for a moment: the path is held with O_PATH
// (following links), which opens nothing, looked at, and the very file
// held is opened (as listed files are: through /proc/self/fd, or by its
// file handle).  -1 when it is no regular file or can't be opened.
int OpenRegularOfAnyFileSystem(const char* path);

#endif  // FILETALLY_PLATFORM_FILES_LINUX_H_
