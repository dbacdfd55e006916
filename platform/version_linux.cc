// The VERSION services on Linux: the version block of a PE file, found and
// searched by the PE reader (pe/), with the file read through files_linux.h: the
// bytes the parser asks for, from the start read ahead where it holds them.
//
// Both reports ask for the same file's block, one right after the other.
// What one reading found is kept, with the file's state, and answers the
// next request for the same path as long as the file is in the same,
// settled state (platform.h, IsSettledState): an unchanged file is read once.
#include <cstring>
#include <string>

#include "pe/pe_file.h"
#include "pe/version_block.h"
#include "platform/files_linux.h"
#include "platform/kept_files.h"
#include "platform/platform.h"

namespace {

// What the last reading of a file found.
struct Examined {
  std::string path;       // empty when nothing is known
  FileState state;        // the file's state when it was read
  bool remembered;        // may answer a later request: settled, read whole
  bool found;             // the file has a version block ...
  uint32_t length;        // ... of this many bytes (at most 0xFFFF) ...
  uint8_t block[0xFFFF];  // ... which are these
};
Examined g_examined;

// Files known to have no version block (kept_files.h): the last ones that
// NoteNoVersionBlock was told of.
struct NoBlock {};
KeptFiles<NoBlock, 128> g_withoutBlock;

// The parser's reader: the open file, noting whether a read failed (which
// is not the same as bytes that aren't there).
struct Reader {
  const RegularFd* file;
  bool failed;
};

bool ReadForParser(void* context, uint64_t offset, void* out, uint32_t length) {
  Reader* reader = static_cast<Reader*>(context);
  ReadResult result = ReadRegularFd(*reader->file, offset, out, length);
  if (result == ReadResult::kError) reader->failed = true;
  return result == ReadResult::kRead;
}

// Opens path for the parser: the start of the file decides whether it is a
// PE file at all, and is read ahead, as the digest of the file reads it
// next.  A descriptor handed on keeps the state of its last opening, so its
// state is read again for what may be a PE file (the parser must know the
// size); anything else fails at its first two bytes, whatever its size.
bool OpenForParser(const char* path, RegularFd* file) {
  if (!OpenRegularFd(path, file)) return false;
  ReadAhead(file);
  bool notPe = file->head != nullptr &&
               (file->headLength < 2 || file->head[0] != 'M' || file->head[1] != 'Z');
  if (notPe || RefreshState(file)) return true;
  CloseRegularFd(file);
  return false;
}

// Reads the file at path: whether it has a version block, and the block.
// False when the file can't be opened or a read fails.
bool ReadVersionOf(const char* path) {
  g_examined.path.clear();
  RegularFd file;
  if (!OpenForParser(path, &file)) return false;
  Reader reader = {&file, false};
  PeSource source = {file.state.size, ReadForParser, &reader};
  PeVersionLocation location;
  bool found = FindPeVersionBlock(source, &location) == PeVersionFind::kFound &&
               ReadPeBytes(source, location.offset, g_examined.block, location.length);
  g_examined.state = file.state;
  HandOnRegularFd(&file, path);  // the next reader of the same file comes next
  if (reader.failed) return false;
  g_examined.path = path;
  g_examined.found = found;
  g_examined.length = found ? location.length : 0;
  g_examined.remembered = IsSettledState(g_examined.state);
  return true;
}

// The state of the file at path now: the last look at it when
// sameRequest allows (the block asked for right after its size, in the same
// report), or a new look.
bool StateNow(const char* path, bool sameRequest, FileState* now) {
  return (sameRequest && LastSeenState(path, now)) || ReadFileState(path, now);
}

// Makes g_examined describe the file at path as it is now: what was kept of
// it, when its state is unchanged since, or else what a reading finds.
// False when the file can't be read.
bool Examine(const char* path, bool sameRequest) {
  FileState now;
  if (g_examined.remembered && g_examined.path == path) {
    if (StateNow(path, sameRequest, &now) && SameFileState(now, g_examined.state)) return true;
  } else if (KeptFile<NoBlock>* known = FindKept(&g_withoutBlock, path)) {
    if (StateNow(path, sameRequest, &now) && StillHolds(known, now)) {
      g_examined.path = path;
      g_examined.state = known->state;
      g_examined.remembered = true;
      g_examined.found = false;
      g_examined.length = 0;
      return true;
    }
  }
  g_examined.remembered = false;
  return ReadVersionOf(path);
}

}  // namespace

void NoteNoVersionBlock(LPCSTR path, const FileState& state) {
  if (path != nullptr) Keep(&g_withoutBlock, path, state, NoBlock());
}

DWORD GetFileVersionInfoSizeA(LPCSTR path, DWORD* handle) {
  if (handle != nullptr) *handle = 0;
  if (path == nullptr || !Examine(path, false) || !g_examined.found) return 0;
  return VersionBufferSize(g_examined.length);
}

BOOL GetFileVersionInfoA(LPCSTR path, DWORD, DWORD length, LPVOID data) {
  if (path == nullptr || data == nullptr) return FALSE;
  // Until the block is in place the buffer says "none": whatever fails
  // below, a lookup in it fails too and shows nothing uninitialised.
  ClearVersionBuffer(data, length);
  // The file may have changed since its size was asked for, so the block
  // must still fit the caller's buffer.
  if (!Examine(path, true) || !g_examined.found || VersionBufferSize(g_examined.length) > length) {
    return FALSE;
  }
  memcpy(VersionBufferBlock(data), g_examined.block, g_examined.length);
  SealVersionBuffer(data, g_examined.length);
  return TRUE;
}

BOOL VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* value, UINT* length) {
  const char* text = nullptr;
  uint32_t bytes = 0;
  // The buffer is the caller's writable block; text values are converted
  // into its scratch area (see pe/version_block.h).
  if (QueryVersionBuffer(const_cast<void*>(block), subBlock, &text, &bytes) !=
      VersionLookup::kFound)
    return FALSE;
  if (value != nullptr) *value = const_cast<char*>(text);
  if (length != nullptr) *length = bytes;
  return TRUE;
}
