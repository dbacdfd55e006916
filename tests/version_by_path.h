// The version block of a file named by its path, for the tests of the
// VERSION services: the file opened as the reader opens a listed file
// (OpenListedFile, relative to the current directory or absolute) and its
// block read with ReadFileVersionInfo, then handed over as the system's
// by-path services do.
#ifndef FILETALLY_TESTS_VERSION_BY_PATH_H_
#define FILETALLY_TESTS_VERSION_BY_PATH_H_

#include <cstdint>

// The size in bytes of the buffer that VersionInfoOfPath needs for the
// version block of the file at path (VersionBufferSize), or 0 when it has
// none, is no regular file or can't be read.
uint32_t VersionInfoSizeOfPath(const char* path);

// Reads the version block of the file at path into data, which holds
// length bytes.  True on success.  On failure (the file can't be read, or
// its block no longer fits length) data is marked empty, when it holds at
// least 16 bytes, and every lookup in it fails.
bool VersionInfoOfPath(const char* path, uint32_t length, void* data);

#endif  // FILETALLY_TESTS_VERSION_BY_PATH_H_
