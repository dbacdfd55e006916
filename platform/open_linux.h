// Opening files by paths of any length, and reading regular files (Linux).
#ifndef FILETALLY_PLATFORM_OPEN_LINUX_H_
#define FILETALLY_PLATFORM_OPEN_LINUX_H_

#include <cstddef>
#include <cstdint>

// open(2) for a path of any length: a path that names an entry of the
// current directory is opened by its bare name (the entry's own, and
// cheaper: the kernel looks up one name instead of the whole path); a path
// longer than the kernel accepts in one call (PATH_MAX) is opened piece by
// piece, each directory relative to the one before.  flags as for open(2);
// O_CLOEXEC is added.  -1 on failure.
int OpenAnyLength(const char* path, int flags);

// The bare name of path when path names an entry of the current directory
// by its full path; null otherwise (platform_linux.cc).
const char* NameInCurrentDirectory(const char* path);

// A regular file open for reading.  Its reads are at explicit offsets
// (pread(2)), so a descriptor can be handed from one reader to the next.
// Its first bytes may have been read ahead (ReadAhead): then head holds
// the first headLength bytes.
struct RegularFd {
  int fd = -1;
  // The file's size, as fstat(2) gave it.  A descriptor taken from the
  // parking place keeps the size read before it was parked, until ReadSize
  // reads it again: sized tells which.
  uint64_t size = 0;
  bool sized = false;
  const uint8_t* head = nullptr;
  size_t headLength = 0;
  bool headIsWhole = false;  // the head holds the whole file
};

// Opens path read-only when it names a regular file (symbolic links
// followed), without blocking on a named pipe, and reads its size; or takes
// the descriptor parked for the same path.  False for anything else or on
// failure.
bool OpenRegularFd(const char* path, RegularFd* file);

// Reads the size of a file that OpenRegularFd gave afresh, unless it was
// read since.  False when that fails or the file is no longer regular.
bool ReadSize(RegularFd* file);

// Reads the start of a file that OpenRegularFd opened into the read-ahead
// buffer: as much as one read gives, up to the buffer's size, which holds
// the whole of most files.  Nothing happens when the buffer is taken (by a
// stream still open) or the file was read ahead already, and a failed read
// leaves the file as it was.
void ReadAhead(RegularFd* file);

// Reads length bytes of file at offset, from what was read ahead when it
// holds them.  False on an error or when the file ends first.
bool ReadRegularFd(const RegularFd& file, uint64_t offset, void* out, uint32_t length);

// Closes a file that OpenRegularFd opened, giving back its read-ahead.
void CloseRegularFd(RegularFd* file);

// Gives back a file that OpenRegularFd opened for path.  It is kept open
// (one at a time), with what was read ahead, for the next OpenRegularFd or
// OpenRegularFile of the same path, which takes it instead of opening the
// file again.  Each report looks at a file with up to three readers in turn
// (its version block looked for, read, and its digest taken), the two
// reports one after the other, and an open and a close cost more than
// reading most files.  A stream that OpenRegularFile gave parks its file
// when closed, without what it read ahead.  Opening any other path closes
// the parked file.  As the descriptor stays the same, a name that is given
// to another file in the meantime still reads the one it had.
void ParkRegularFd(RegularFd* file, const char* path);

#endif  // FILETALLY_PLATFORM_OPEN_LINUX_H_
