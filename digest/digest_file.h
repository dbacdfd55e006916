// The digest of one file's contents, written as 32 lowercase hex digits.
#ifndef FILETALLY_DIGEST_DIGEST_FILE_H_
#define FILETALLY_DIGEST_DIGEST_FILE_H_

#include <cstdio>

// Digests the file at path (a full path) and writes the hex digits to the
// console (standard output) followed by a line feed, and to stream without
// one.  Writes nothing at all when path is not a regular file, can't be
// opened, or a read fails part way.
//
// The file is read once for both reports, and may have been read already:
// when a vector engine is at hand, a file is digested together with the
// regular files that follow it in the listing being reported (each in a
// lane; digest/digest_together.h).  Each digest is kept with its file's
// state: a request for the same path while the file is in that state,
// settled (IsSettledState in platform/platform.h), is answered from it
// without reading the file again.
void DigestFile(const char* path, FILE* stream);

// Writes the 32 hex digits of digest to the console and to stream.
void PrintDigest(const unsigned char digest[16], FILE* stream);

#endif  // FILETALLY_DIGEST_DIGEST_FILE_H_
