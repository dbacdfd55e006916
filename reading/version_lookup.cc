// The version strings of an open file, from its version block.
#include "reading/version_lookup.h"

#include <cstring>

void LookUpVersionFields(ReadableFile* file, const unsigned char* head, size_t length,
                         EntryFacts* facts) {
  if (length < 2 || head[0] != 'M' || head[1] != 'Z') return;
  HGLOBAL memory = ReadFileVersionInfo(file, head, length, ShownPath(*facts));
  if (memory == nullptr) return;
  void* block = GlobalLock(memory);
  struct Freed {  // the block is given back however the lookups end
    HGLOBAL memory;
    bool locked;
    ~Freed() {
      if (locked) GlobalUnlock(memory);
      GlobalFree(memory);
    }
  } freed{memory, block != nullptr};
  if (block == nullptr) return;
  facts->hasVersionBlock = true;
  for (int k = 0; k < kVersionFieldCount; k++) {
    LPVOID value = nullptr;
    UINT valueLength = 0;
    if (!VerQueryValueA(block, kVersionFields[k].subBlock, &value, &valueLength) ||
        value == nullptr) {
      continue;
    }
    facts->fieldFound[k] = true;
    // Never more than the length the lookup gives, up to a NUL within
    // it: past that length the Windows VERSION library's buffer holds
    // whatever it held before (and a value of length 0 is empty).
    const char* text = static_cast<const char*>(value);
    facts->fieldValue[k].assign(text, strnlen(text, valueLength));
  }
}
