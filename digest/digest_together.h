// The digests of several files at once: each file in a lane of the
// multi-buffer MD5 engine (digest/md5_lanes.h), lanes refilled with the next
// file as others finish.  One thread; the files are read in turn, a chunk
// at a time.
#ifndef FILETALLY_DIGEST_DIGEST_TOGETHER_H_
#define FILETALLY_DIGEST_DIGEST_TOGETHER_H_

#include <string>
#include <vector>

#include "digest/md5_lanes.h"
#include "platform/platform.h"

// One file to digest, and what became of it.
struct FileDigest {
  std::string path;  // a full path
  // A file that is only worth reading now if what it gives can be kept:
  // it is left unread (not digested) unless its state is settled
  // (IsSettledState) and it does not start with "MZ" (a PE file, whose
  // version block is read with its digest in its own turn).
  bool optional = false;
  bool digested = false;  // out: read whole, digest set
  bool peHeader = false;  // out: it starts with "MZ"
  FileState state = {};   // out, when digested: the state the file was read in
  unsigned char digest[16] = {};
};

// Digests the files, in order, through engine's lanes.  A file that is not
// a regular file, can't be opened, or gives a read error part way is not
// digested, and neither is an optional file as said above.
void DigestTogether(Md5Engine engine, std::vector<FileDigest>* files);

#endif  // FILETALLY_DIGEST_DIGEST_TOGETHER_H_
