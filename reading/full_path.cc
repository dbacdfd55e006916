// The full path of a listed entry, resolved against the current directory.
#include "reading/full_path.h"

void ResolveFullPath(EntryFacts* facts) {
  const char* name = facts->entry.cFileName;
  char buffer[256];
  DWORD length = GetFullPathNameA(name, sizeof buffer, buffer, nullptr);
  facts->pathResolved = false;
  if (length == 0) return;
  if (length < sizeof buffer) {
    facts->fullPath.assign(buffer, length);
    facts->pathResolved = true;
    return;
  }
  facts->fullPath.resize(length);
  DWORD written = GetFullPathNameA(name, length, &facts->fullPath[0], nullptr);
  if (written == 0 || written >= length) return;
  facts->fullPath.resize(written);
  facts->pathResolved = true;
}
