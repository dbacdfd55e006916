// The Global* memory services on Linux: plain heap blocks, which need no
// locking.
#include <cstdlib>

#include "platform/platform.h"

HGLOBAL GlobalAlloc(UINT, size_t size) { return malloc(size == 0 ? 1 : size); }
LPVOID GlobalLock(HGLOBAL memory) { return memory; }
BOOL GlobalUnlock(HGLOBAL) { return TRUE; }
HGLOBAL GlobalFree(HGLOBAL memory) {
  free(memory);
  return nullptr;
}
