// The current directory on Windows.  The walk's current directory is kept
// here as a full path of UTF-16 units, never as the process's: the
// system's current directory takes only paths of a few hundred characters
// (and Wine's loader fails at exit under one of more than about 790), and
// the ANSI services in front of it drop a name's trailing dots and
// spaces, best-fit the characters the code page lacks and read a device
// name (COM1) as the device.  Every entry is reached from here by a path
// of the "\\?\" form, which the system takes as it is written, up to
// 32,767 units.  The directories the walk enters are held open by the
// walk (directory_win32.cc), so a path built from them names them for as
// long as they are held.

#include "platform/current_win32.h"

#include <cstring>
#include <new>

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
// - yield.valid only while yield.dir is the directory a search listed and
//   yield.name the entry it yielded last, yield.ansiName that name in the
//   ANSI code page; yield.identity is the listing's, when yield.known.
struct Tracker {
  bool known = false;
  std::wstring path;
  std::string ansi;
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
  return MoveCurrentDirectory(path);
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
  // A path given in the "\\?\" form stays in it: the form is ours to add.
  if (full->compare(0, 8, L"\\\\?\\UNC\\") == 0) {
    full->erase(2, 6);
  } else if (full->compare(0, 4, L"\\\\?\\") == 0) {
    full->erase(0, 4);
  }
  return RootLength(*full) != 0;
}

}  // namespace

bool IdentityOfHandle(HANDLE handle, FileIdentity* identity) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return false;
  identity->volume = info.dwVolumeSerialNumber;
  identity->index = (static_cast<ULONGLONG>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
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

bool MoveCurrentDirectory(const std::wstring& path) {
  Tracker& tracker = TheTracker();
  std::string ansi;
  if (!ToAnsi(path.data(), path.size(), &ansi)) return false;
  try {
    tracker.path = path;
  } catch (const std::bad_alloc&) {
    return false;
  }
  tracker.ansi.swap(ansi);
  tracker.known = true;
  tracker.yield.valid = false;
  return true;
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
  if (ansi.size() >= bufferLength) return static_cast<DWORD>(ansi.size() + 1);
  memcpy(buffer, ansi.c_str(), ansi.size() + 1);
  return static_cast<DWORD>(ansi.size());
}

BOOL TrackedSetCurrentDirectoryA(LPCSTR path) {
  if (path == nullptr || path[0] == '\0' || !Known()) return FALSE;
  Tracker& tracker = TheTracker();
  if (strcmp(path, "..") == 0) return MoveCurrentDirectory(ParentOf(tracker.path));
  // The current directory's own path, as GetCurrentDirectoryA gave it:
  // also when the code page lacks a character of it (shown "?").
  if (tracker.ansi == path) return TRUE;
  std::wstring given, full, opening;
  if (!ToWide(path, &given) || !ResolvePath(given, &full) || !OpeningPath(full, &opening)) {
    return FALSE;
  }
  DWORD attributes = GetFileAttributesW(opening.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return FALSE;
  }
  return MoveCurrentDirectory(full);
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
  if (ansi.size() >= bufferLength) return static_cast<DWORD>(ansi.size() + 1);
  memcpy(buffer, ansi.c_str(), ansi.size() + 1);
  if (filePart != nullptr) {
    char* last = strrchr(buffer, '\\');
    *filePart = last != nullptr && last[1] != '\0' ? last + 1 : nullptr;
  }
  return static_cast<DWORD>(ansi.size());
}
