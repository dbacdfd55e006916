// The directory search on Linux (search_linux.cc), beside the services of
// platform.h: its wildcard masks.
#ifndef FILETALLY_PLATFORM_SEARCH_LINUX_H_
#define FILETALLY_PLATFORM_SEARCH_LINUX_H_

// True when name matches mask: "*" matches any run of bytes (none included),
// "?" exactly one byte, any other byte itself, ASCII letters without regard
// to case.  A mask ending in ".*" also matches the names that match it
// without those two characters, so "*.*" matches every name.
bool MatchMask(const char* mask, const char* name);

#endif  // FILETALLY_PLATFORM_SEARCH_LINUX_H_
