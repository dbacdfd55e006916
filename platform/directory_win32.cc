// Entering the walk's directories on Windows: each one is held open while
// the walk is in it or below it, so that it can be neither renamed nor
// removed, and so neither replaced by a junction or a symbolic link.  A
// directory is opened relative to its parent, by its name as the parent's
// listing gave it (relative_win32.h), and entered only as the very
// directory listed (volume serial number and file index).
#include <cstring>
#include <string>

#include "platform/current_win32.h"
#include "platform/platform.h"
#include "platform/relative_win32.h"

namespace {

// Opens name in the current directory (empty: the directory itself)
// without following a reparse point, for listing (the access that takes
// part in sharing), sharing reading and writing but not deletion: while
// the handle is open nobody can rename or remove it.
HANDLE OpenDirectoryToHold(const std::wstring& name) {
  HANDLE handle = INVALID_HANDLE_VALUE;
  if (OpenRelative(CurrentDirectoryHandle(), name, OpenKind::kDirectoryToHold,
                   FILE_SHARE_READ | FILE_SHARE_WRITE, &handle) != RelativeOpen::kOpened) {
    return INVALID_HANDLE_VALUE;
  }
  return handle;
}

// True when the open file is a directory and no reparse point.
bool IsPlainDirectory(HANDLE handle) {
  FILE_BASIC_INFO basic;
  if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) return false;
  return (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// Fills the identity and the name as listed of the entry that the search
// yielded last into *entry, so that entering it needs nothing of the search
// again; entry->listed is false when the listing gave no identity (it is
// then not entered).
void NoteListed(ListedSubdirectory* entry) {
  entry->listed = LastSearchYield(entry->data.cFileName, &entry->name, &entry->seen);
}

}  // namespace

HANDLE FindFirstSubdirectory(ListedSubdirectory* first) {
  if (first == nullptr) return INVALID_HANDLE_VALUE;
  HANDLE search = FindFirstFileExA("*.*", FindExInfoStandard, &first->data,
                                   FindExSearchLimitToDirectories, nullptr, 0);
  if (search != INVALID_HANDLE_VALUE) NoteListed(first);
  return search;
}

BOOL FindNextSubdirectory(HANDLE search, ListedSubdirectory* next) {
  if (next == nullptr || !FindNextFileA(search, &next->data)) return FALSE;
  NoteListed(next);
  return TRUE;
}

bool EnterListedDirectory(const ListedSubdirectory& listed, DirectoryHold* hold) {
  const char* name = listed.data.cFileName;
  if (!listed.listed || name[0] == '\0' || strpbrk(name, "\\/:") != nullptr ||
      strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
    return false;
  }
  std::wstring dir, path;
  if (!CurrentDirectoryW(&dir) || !JoinListedName(dir, listed.name.c_str(), &path)) return false;
  // Opened by its name as listed, relative to the current directory, and
  // entered only as the directory listed: a search or a step in between
  // changes nothing, as another directory of that name is not the one.
  // Opened without following a reparse point and found to be none, it is
  // an entry of the current directory, on its volume (a volume mounted in
  // a folder is a reparse point): its file index alone tells whether it is
  // the one listed, and its volume is the current directory's, not asked
  // of the system again (Wine asks another process, some twenty requests
  // to its server, for each directory).
  HANDLE handle = OpenDirectoryToHold(listed.name);
  if (handle == INVALID_HANDLE_VALUE) return false;
  FileIdentity held;
  held.volume = CurrentDirectoryVolume();
  if (!IsPlainDirectory(handle) || !FileIndexOf(handle, &held.index) ||
      !SameIdentity(held, listed.seen) || !EnterChildDirectory(path, handle, held.volume)) {
    CloseHandle(handle);
    return false;
  }
  hold->handle = handle;
  return true;
}

bool HoldCurrentDirectory(DirectoryHold* hold) {
  HANDLE handle = OpenDirectoryToHold(std::wstring());
  if (handle == INVALID_HANDLE_VALUE) return false;
  hold->handle = handle;
  return true;
}

void ReleaseDirectory(DirectoryHold* hold) {
  if (hold->handle != INVALID_HANDLE_VALUE) CloseHandle(hold->handle);
  hold->handle = INVALID_HANDLE_VALUE;
}
