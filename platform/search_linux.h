// The directory search on Linux (search_linux.cc), beside the services of
// platform.h: its wildcard masks.
#ifndef FILETALLY_PLATFORM_SEARCH_LINUX_H_
#define FILETALLY_PLATFORM_SEARCH_LINUX_H_

#include <dirent.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// True when name matches mask: "*" matches any run of bytes (none included),
// "?" exactly one byte, any other byte itself, ASCII letters without regard
// to case.  A mask ending in ".*" also matches the names that match it
// without those two characters, so "*.*" matches every name.
bool MatchMask(const char* mask, const char* name);

// What a listing found of the directory it lists, when it started: for the
// opener of its entries (files_linux.cc).
struct ListedDirectory {
  // On a kernel pseudo file system (filesystem_linux.h), or it can't tell.
  bool pseudo = true;
  // Its mount (statx's mount ID), or 0 when the system doesn't say.  A
  // file opened by name in it that reports the same mount lies on it:
  // while it is the current directory, its mount lives, and no other mount
  // has its ID.
  uint64_t mount = 0;
  // /proc/self/fd, opened with O_PATH, through which the opener opens the
  // files it holds (a lookup of one name instead of a path); -1 without
  // /proc.  Every directory gets it: who owns a directory and its mode say
  // nothing of who may change its names (a container's root is uid 0).
  int descriptors = -1;
  // The directory listed, open until the listing ends (-1 when it could
  // not be had): the opener and the describer of its entries look names up
  // in it by this descriptor, from any thread, whatever the current
  // directory is meanwhile.
  int fd = -1;
};

// A listing read a part at a time, so that its memory is bounded by a part
// whatever the directory holds.  Invariants: names holds the matching
// entries of the part read last (the listing's type, then the
// NUL-terminated name), each checked with the directory in place after it
// was read; next is the offset of the next one to yield; dir is open until
// the listing's end (or its directory was found moved), then null;
// directory was taken when the listing started, and its descriptors (when
// not -1) are open until the listing ends; whole once the directory was
// read to its end, every part of it in place; mayHoldSubdirectory once an
// entry read (whatever the mask) was a directory, a symbolic link or of a
// type the listing doesn't give, "." and ".." aside.
struct Listing {
  DIR* dir = nullptr;
  std::string mask;
  std::vector<char> names;
  size_t next = 0;
  ListedDirectory directory;
  bool whole = false;
  bool mayHoldSubdirectory = false;
};

#endif  // FILETALLY_PLATFORM_SEARCH_LINUX_H_
