// Whether a path names a file that is open: filetally-compare refuses to
// write its CSV file over either report it reads.  One source per
// platform (file_identity_linux.cc, file_identity_win32.cc).
#ifndef FILETALLY_COMPARE_FILE_IDENTITY_H_
#define FILETALLY_COMPARE_FILE_IDENTITY_H_

#include <cstdio>

// True when path names the very file open is open on, by identity (the
// same device and inode on Linux, the same volume serial number and file
// index on Windows), whatever the names the two were reached by.  False
// when path names nothing, another file, or either identity can't be read.
bool NamesOpenFile(const char* path, FILE* open);

#endif  // FILETALLY_COMPARE_FILE_IDENTITY_H_
