// The entries of one report that a comparison keeps, compactly (a million
// of them is a usual report), each found again by its key.
#ifndef FILETALLY_COMPARE_INVENTORY_H_
#define FILETALLY_COMPARE_INVENTORY_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "compare/path_key.h"
#include "compare/report_entry.h"

// What is kept of an entry.  text holds the path's pathLength bytes, then
// versionsLength bytes of the twelve version strings, each after its length
// (7 bits a byte, low bits first, the top bit set on every byte but the
// last); versionsLength is 0 when all twelve are empty.
struct StoredEntry {
  uint64_t size;
  PackedStamp created;
  PackedStamp written;
  const char* text;
  uint32_t pathLength;
  uint32_t versionsLength;
  bool hasDigest;
  uint8_t digest[16];
};

constexpr uint32_t kNoEntry = UINT32_MAX;

// The entries of one side, in the order they were added, and an index of
// their keys.  Invariants: count entries lie in entryBlocks, kBlockEntries
// to a block, and their texts in textBlocks; every entry's key is unique
// under the rules it was added with; slots has a power-of-two size, at
// most half of it in use, and each entry stands in the first free slot of
// its key's probe sequence at the time it was added (linear from the top
// 32 bits of its HashKey, masked), which no later addition moves: its
// number plus one in the slot's low 32 bits, those 32 bits of its hash in
// the high ones (so that a probe rarely looks at an entry that is not the
// one sought, and the slots can be doubled without the keys).
struct Inventory {
  static constexpr size_t kBlockEntries = 1 << 12;
  static constexpr size_t kTextBlock = 1 << 16;
  Side side;
  uint32_t count = 0;
  std::vector<std::unique_ptr<StoredEntry[]>> entryBlocks;
  std::vector<std::unique_ptr<char[]>> textBlocks;
  char* textNext = nullptr;  // the free end of the last text block
  size_t textFree = 0;       // its length
  std::vector<uint64_t> slots;
};

StoredEntry& EntryAt(Inventory& inventory, uint32_t index);
const StoredEntry& EntryAt(const Inventory& inventory, uint32_t index);

// The number of the entry whose key is key (hash its HashKey), or kNoEntry.
uint32_t FindEntry(const Inventory& inventory, const Key& key, uint64_t hash,
                   const KeyRules& rules);

// Adds entry, whose key key (hash its HashKey) FindEntry does not find, and
// returns its number.
uint32_t AddEntry(Inventory* inventory, const ReportEntry& entry, uint64_t hash);

std::string_view PathOf(const StoredEntry& entry);
// The key of a kept entry (which has one: it was added with it).
Key KeyOf(const StoredEntry& entry, Side side, const KeyRules& rules);
// Version string k of a kept entry, as ReportEntry::version has it.
std::string_view VersionOf(const StoredEntry& entry, int k);

#endif  // FILETALLY_COMPARE_INVENTORY_H_
