// Opening and reading regular files on Linux (files_linux.cc): the
// descriptors that the VERSION services and the file digest read through.
#ifndef FILETALLY_PLATFORM_FILES_LINUX_H_
#define FILETALLY_PLATFORM_FILES_LINUX_H_

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

// A regular file open for reading.  Its reads are at explicit offsets
// (pread(2)), so a descriptor can be handed from one reader to the next.
// Its first bytes may have been read ahead (ReadAhead): then head holds
// the first headLength bytes.
struct RegularFd {
  int fd = -1;
  // The file's state, read from the descriptor when it was opened.  A
  // descriptor handed on from an earlier reader keeps that reader's state
  // until RefreshState reads it again: stateIsCurrent tells which.  Either
  // way it is a state the file had, read before any byte was.
  FileState state = {};
  bool stateIsCurrent = false;
  const uint8_t* head = nullptr;
  size_t headLength = 0;
  bool headIsWhole = false;  // the head holds the whole file
};

// Opens path read-only when it names a regular file (symbolic links
// followed, but what a link reaches is opened only when it is a regular
// file) that is not on a kernel pseudo file system (filesystem_linux.h),
// without blocking on a named pipe, and reads its state; or
// takes the descriptor handed on for the same path (HandOnRegularFd).
// False for anything else or on failure.
bool OpenRegularFd(const char* path, RegularFd* file);

// Reads the state of a file that OpenRegularFd gave, unless it is current.
// False when that fails or the file is no longer regular.
bool RefreshState(RegularFd* file);

// Reads the start of a file that OpenRegularFd opened into the read-ahead
// buffer: as much as one read gives, up to the buffer's size, which holds
// the whole of most files.  Nothing happens when the buffer is taken (by a
// stream still open) or the file was read ahead already, and a failed read
// leaves the file as it was.
void ReadAhead(RegularFd* file);

// Reads length bytes of file at offset, from what was read ahead when it
// holds them.  kShort when the file ends first (it may have shrunk since its
// size was read), kError when a read fails.
enum class ReadResult { kRead, kShort, kError };
ReadResult ReadRegularFd(const RegularFd& file, uint64_t offset, void* out, uint32_t length);

// Closes a file that OpenRegularFd opened, giving back its read-ahead.
void CloseRegularFd(RegularFd* file);

// Gives back a file that OpenRegularFd opened for path, keeping it open,
// with what was read ahead, for the next OpenRegularFd or OpenRegularFile
// of the same path, which takes it instead of opening the file again.  A
// report's version block is looked for, then read, then its digest taken:
// up to three readers in turn, and an open and a close cost more than
// reading most files.  A stream that OpenRegularFile gave hands its file on
// when closed, without what it read ahead.  One file is kept at a time:
// opening any other path closes it.  As the descriptor stays the same, a
// name that is given to another file in the meantime still reads the one it
// had, unless ReadFileState finds that path no longer names that file
// (removed, or the name given to another file): then it is closed.
void HandOnRegularFd(RegularFd* file, const char* path);

#endif  // FILETALLY_PLATFORM_FILES_LINUX_H_
