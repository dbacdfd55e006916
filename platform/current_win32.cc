// The current directory on Windows.  The walk's current directory is kept
// here as a full path of UTF-16 units, never as the process's: the
// system's current directory takes only paths of a few hundred characters
// (and Wine's loader fails at exit under one of more than about 790), and
// the ANSI services in front of it drop a name's trailing dots and
// spaces, best-fit the characters the code page lacks and read a device
// name (COM1) as the device.  The tracker holds a handle on each level
// the walk came down, relative to which the entries are opened by their
// names as listed (relative_win32.h); where only a path will do (the
// VERSION library, the system's search of a mask), it is of the "\\?\"
// form, which the system takes as it is written, up to 32,767 units.  The
// directories the walk enters are held open by the walk too
// (directory_win32.cc), so a path built from them names them for as long
// as they are held.

#include "platform/current_win32.h"

#include <cstring>
#include <new>
#include <vector>

#include "platform/platform.h"
#include "platform/text_win32.h"

// platform.h names our services after the system's; here the names are
// the system's again.
#undef GetCurrentDirectoryA
#undef SetCurrentDirectoryA
#undef GetFullPathNameA

namespace {

// The longest path the system takes, in UTF-16 units.
const size_t kLongestPath = 32767;

// The tracker's state.  Invariants:
// - while known, path is a full path without the "\\?\" prefix and without
//   "." or ".." components, with a trailing separator only at a drive's
//   root ("C:\"), and ansi is path in the ANSI code page;
// - while known, levels[i].handle is open on the directory i levels below
//   the one last entered by a path (levels[0]), down to the current one
//   (levels.back()); our own handles, which share everything; and
//   levels[i].volume is that directory's volume serial number, read when
//   it was entered by its path (levels[0]) or, for a subdirectory entered
//   as no reparse point (and so on the same volume), its parent's;
// - yield.valid only while yield.dir is the directory a search listed and
//   yield.name the entry it yielded last, yield.ansiName that name in the
//   ANSI code page; yield.identity is the listing's, when yield.known.
struct Tracker {
  bool known = false;
  std::wstring path;
  std::string ansi;
  struct Level {
    HANDLE handle;
    ULONGLONG volume;
  };
  std::vector<Level> levels;
  struct Yield {
    bool valid = false;
    std::wstring dir;
    std::wstring name;
    std::string ansiName;
    bool known = false;
    FileIdentity identity;
  } yield;
};

// The one tracker: the services of platform.h that move the current
// directory or resolve names against it have Win32's shape and take no
// handle to pass state in, as a process has one current directory.  Only
// the walk's thread moves it; the reader's threads read it while the walk
// waits for them (reading/reader.h).
Tracker& TheTracker() {
  static Tracker tracker;
  return tracker;
}

bool IsSeparator(WCHAR c) { return c == L'\\' || c == L'/'; }

// The length of path's root: 3 for "C:\", the length of "\\server\share"
// for a UNC path, 0 when path has neither.
size_t RootLength(const std::wstring& path) {
  if (path.size() >= 3 && path[1] == L':' && IsSeparator(path[2])) return 3;
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    size_t server = path.find(L'\\', 2);
    if (server == std::wstring::npos) return path.size();
    size_t share = path.find(L'\\', server + 1);
    return share == std::wstring::npos ? path.size() : share;
  }
  return 0;
}

// The parent of a full path; path itself at a root.
std::wstring ParentOf(const std::wstring& path) {
  size_t root = RootLength(path);
  if (path.size() <= root) return path;
  size_t last = path.rfind(L'\\');
  if (last == std::wstring::npos || last < root) return path.substr(0, root);
  // A drive's root keeps its separator; a UNC share's root has none.
  return path.substr(0, last < 3 && root == 3 ? 3 : last);
}

bool EnterDirectoryByPath(const std::wstring& path);

bool Known() {
  Tracker& tracker = TheTracker();
  if (tracker.known) return true;
  // The process's current directory, where the tool was started.
  DWORD size = GetCurrentDirectoryW(0, nullptr);
  if (size == 0) return false;
  std::wstring path(size, L'\0');
  DWORD length = GetCurrentDirectoryW(size, &path[0]);
  if (length == 0 || length >= size) return false;
  path.resize(length);
  return EnterDirectoryByPath(path);
}

// path (absolute, or relative to the current directory) as a full path,
// normalised as the system resolves paths.  False when it can't be.
bool ResolvePath(const std::wstring& given, std::wstring* full) {
  const Tracker& tracker = TheTracker();
  std::wstring joined;
  bool drive = given.size() >= 3 && given[1] == L':' && IsSeparator(given[2]);
  bool unc = given.size() >= 2 && IsSeparator(given[0]) && IsSeparator(given[1]);
  if (drive || unc) {
    joined = given;
  } else if (!given.empty() && IsSeparator(given[0])) {
    joined = tracker.path.substr(0, RootLength(tracker.path)) + given;  // the drive's root
  } else {
    joined = tracker.path + L"\\" + given;
  }
  DWORD size = GetFullPathNameW(joined.c_str(), 0, nullptr, nullptr);
  if (size == 0) return false;
  full->assign(size, L'\0');
  DWORD length = GetFullPathNameW(joined.c_str(), size, &(*full)[0], nullptr);
  if (length == 0 || length >= size) return false;
  full->resize(length);
  // A path given in the "\\?\" form is kept without it: the form is ours
  // to add.
  if (full->compare(0, 8, L"\\\\?\\UNC\\") == 0) {
    full->erase(2, 6);
  } else if (full->compare(0, 4, L"\\\\?\\") == 0) {
    full->erase(0, 4);
  }
  return RootLength(*full) != 0;
}

}  // namespace

bool IdentityOfHandle(HANDLE handle, FileIdentity* identity) {
  FILE_ID_INFO info;
  if (GetFileInformationByHandleEx(handle, FileIdInfo, &info, sizeof info)) {
    // A listing gives 64 bits of the index: an index that needs more is
    // none a listing can match.
    ULONGLONG low, high;
    memcpy(&low, info.FileId.Identifier, sizeof low);
    memcpy(&high, info.FileId.Identifier + sizeof low, sizeof high);
    identity->volume = info.VolumeSerialNumber;
    identity->index = high == 0 ? low : ~0ull;
    return true;
  }
  BY_HANDLE_FILE_INFORMATION whole;
  if (!GetFileInformationByHandle(handle, &whole)) return false;
  identity->volume = whole.dwVolumeSerialNumber;
  identity->index = (static_cast<ULONGLONG>(whole.nFileIndexHigh) << 32) | whole.nFileIndexLow;
  return true;
}

bool SameIdentity(const FileIdentity& opened, const FileIdentity& listed) {
  return opened.index == listed.index &&
         (opened.volume == listed.volume || opened.volume == 0 || listed.volume == 0);
}

bool CurrentDirectoryW(std::wstring* path) {
  if (!Known()) return false;
  try {
    *path = TheTracker().path;
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool JoinListedName(const std::wstring& dir, const WCHAR* name, std::wstring* path) {
  try {
    if (wcscmp(name, L".") == 0) {
      *path = dir;
    } else if (wcscmp(name, L"..") == 0) {
      *path = ParentOf(dir);
    } else {
      *path = dir;
      if (path->empty() || (*path)[path->size() - 1] != L'\\') path->push_back(L'\\');
      path->append(name);
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool OpeningPath(const std::wstring& path, std::wstring* opening) {
  bool unc = path.size() >= 2 && path[0] == L'\\' && path[1] == L'\\';
  size_t length = path.size() + (unc ? 6 : 4);
  if (length > kLongestPath) return false;
  try {
    if (unc) {
      *opening = L"\\\\?\\UNC\\";
      opening->append(path, 2, std::wstring::npos);
    } else {
      *opening = L"\\\\?\\";
      opening->append(path);
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

namespace {

// Makes path, open in handle (which becomes the tracker's) on the volume
// of serial number volume, the current directory: below the current one
// when below, otherwise in place of every level.  False when memory can't
// be had (handle is then closed and the current directory is as it was).
bool MoveTo(const std::wstring& path, HANDLE handle, ULONGLONG volume, bool below) {
  Tracker& tracker = TheTracker();
  std::string ansi;
  std::wstring copy;
  bool moved = ToAnsi(path.data(), path.size(), &ansi);
  try {
    if (moved) {
      copy = path;
      if (below) {
        tracker.levels.push_back(Tracker::Level{handle, volume});
      } else {
        tracker.levels.reserve(1);
      }
    }
  } catch (const std::bad_alloc&) {
    moved = false;
  }
  if (!moved) {
    CloseHandle(handle);
    return false;
  }
  if (!below) {
    for (const Tracker::Level& level : tracker.levels) CloseHandle(level.handle);
    tracker.levels.assign(1, Tracker::Level{handle, volume});
  }
  tracker.path.swap(copy);
  tracker.ansi.swap(ansi);
  tracker.known = true;
  tracker.yield.valid = false;
  return true;
}

bool EnterDirectoryByPath(const std::wstring& path) {
  std::wstring opening;
  if (!OpeningPath(path, &opening)) return false;
  HANDLE handle = CreateFileW(opening.c_str(), FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  FileIdentity identity;
  if (!GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      !IdentityOfHandle(handle, &identity)) {
    CloseHandle(handle);
    return false;
  }
  // The volume as every other identity has it (IdentityOfHandle).
  return MoveTo(path, handle, identity.volume, false);
}

// Goes up to the parent: the level above when the walk came down from it,
// otherwise by the parent's path (the current directory at a root).
bool LeaveToParent() {
  Tracker& tracker = TheTracker();
  if (tracker.levels.size() <= 1) {
    std::wstring parent = ParentOf(tracker.path);
    return parent == tracker.path || EnterDirectoryByPath(parent);
  }
  std::string ansi;
  std::wstring parent = ParentOf(tracker.path);
  if (!ToAnsi(parent.data(), parent.size(), &ansi)) return false;
  CloseHandle(tracker.levels.back().handle);
  tracker.levels.pop_back();
  tracker.path.swap(parent);
  tracker.ansi.swap(ansi);
  tracker.yield.valid = false;
  return true;
}

}  // namespace

HANDLE CurrentDirectoryHandle() {
  return Known() ? TheTracker().levels.back().handle : INVALID_HANDLE_VALUE;
}

ULONGLONG CurrentDirectoryVolume() { return Known() ? TheTracker().levels.back().volume : 0; }

bool EnterChildDirectory(const std::wstring& path, HANDLE held, ULONGLONG volume) {
  HANDLE own = nullptr;
  HANDLE process = GetCurrentProcess();
  if (!DuplicateHandle(process, held, process, &own, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    return false;
  }
  return MoveTo(path, own, volume, true);
}

void NoteSearchYield(const std::wstring& dir, const WCHAR* name, bool known,
                     const FileIdentity& identity) {
  Tracker::Yield& yield = TheTracker().yield;
  yield.valid = false;
  try {
    yield.dir = dir;
    yield.name = name;
  } catch (const std::bad_alloc&) {
    return;
  }
  if (!ToAnsi(yield.name.data(), yield.name.size(), &yield.ansiName)) return;
  yield.known = known;
  yield.identity = identity;
  yield.valid = true;
}

bool LastSearchYield(const char* ansiName, std::wstring* name, FileIdentity* identity) {
  const Tracker& tracker = TheTracker();
  const Tracker::Yield& yield = tracker.yield;
  if (!tracker.known || !yield.valid || !yield.known || yield.dir != tracker.path ||
      yield.ansiName != ansiName) {
    return false;
  }
  try {
    *name = yield.name;
  } catch (const std::bad_alloc&) {
    return false;
  }
  *identity = yield.identity;
  return true;
}

// The services of platform.h, under the names the rest of Filetally
// calls.

DWORD TrackedGetCurrentDirectoryA(DWORD bufferLength, LPSTR buffer) {
  if (!Known()) return 0;
  const std::string& ansi = TheTracker().ansi;
  if (ansi.size() >= bufferLength) return static_cast<DWORD>(ansi.size()) + 1;
  memcpy(buffer, ansi.c_str(), ansi.size() + 1);
  return static_cast<DWORD>(ansi.size());
}

BOOL TrackedSetCurrentDirectoryA(LPCSTR path) {
  if (path == nullptr || path[0] == '\0' || !Known()) return FALSE;
  Tracker& tracker = TheTracker();
  if (strcmp(path, "..") == 0) return LeaveToParent();
  std::wstring given, full;
  if (!ToWide(path, &given)) return FALSE;
  // The current directory's own path as GetCurrentDirectoryA gave it, when
  // the code page lacks a character of it (shown "?"), names no other
  // directory: it stays.  Any other path is looked up again, so that a
  // directory no longer found at its path is not entered.
  if (tracker.ansi == path && given != tracker.path) return TRUE;
  if (!ResolvePath(given, &full)) return FALSE;
  return EnterDirectoryByPath(full);
}

DWORD ListedGetFullPathNameA(LPCSTR name, DWORD bufferLength, LPSTR buffer, LPSTR* filePart) {
  if (name == nullptr || name[0] == '\0' || !Known()) return 0;
  const Tracker& tracker = TheTracker();
  std::wstring wideName, full;
  std::string ansi;
  // The path is joined in UTF-16 units, which the system's limit counts;
  // each character of the ANSI form stands for its own.
  if (!ToWide(name, &wideName) || !JoinListedName(tracker.path, wideName.c_str(), &full) ||
      full.size() > kLongestPath - 6 || !ToAnsi(full.data(), full.size(), &ansi)) {
    return 0;
  }
  if (strcmp(name, ".") != 0 && strcmp(name, "..") != 0) {
    // The listed name as it came, whatever its conversion back gives.
    size_t cut = tracker.ansi.size();
    ansi = tracker.ansi;
    if (cut == 0 || ansi[cut - 1] != '\\') ansi.push_back('\\');
    ansi.append(name);
  }
  if (ansi.size() >= bufferLength) return static_cast<DWORD>(ansi.size()) + 1;
  memcpy(buffer, ansi.c_str(), ansi.size() + 1);
  if (filePart != nullptr) {
    char* last = strrchr(buffer, '\\');
    *filePart = last != nullptr && last[1] != '\0' ? last + 1 : nullptr;
  }
  return static_cast<DWORD>(ansi.size());
}
