// The full path of a listed entry, resolved against the current directory.
#include "reading/full_path.h"

void ResolveFullPath(EntryFacts* facts) {
  const char* name = facts->entry.cFileName;
  std::string& path = facts->fullPath;
  facts->pathResolved = false;
  // Resolved straight into the string, in the room it has: a slot's path
  // keeps the room of the paths it held before, which most paths fit.
  // When the room is too small, the call says how much it needs (its
  // terminating null counted), and is made again with that much.
  path.resize(path.capacity());
  DWORD length = GetFullPathNameA(name, static_cast<DWORD>(path.size() + 1), &path[0], nullptr);
  if (length > path.size()) {
    path.resize(length);
    length = GetFullPathNameA(name, length + 1, &path[0], nullptr);
    // The current directory can't have changed, but a longer answer is
    // no answer.
    if (length > path.size()) length = 0;
  }
  if (length == 0) {
    path.clear();
    return;
  }
  path.resize(length);
  facts->pathResolved = true;
}
