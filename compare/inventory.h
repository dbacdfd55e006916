// The entries of one report that a comparison keeps, compactly (a million
// of them is a usual report, and a comparison may keep two), and an index
// that finds each again by its key.
#ifndef FILETALLY_COMPARE_INVENTORY_H_
#define FILETALLY_COMPARE_INVENTORY_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "compare/path_key.h"
#include "compare/report_entry.h"

// The directory part of kept paths: a path up to and with its last
// separator (DirectoryLength), kept once for the entries that follow one
// another in it.  Its first keyStart bytes lie before the key (they are the
// root and its separator, or all of it for the root's own directory).
struct StoredDirectory {
  const char* text;
  uint32_t length;
  uint32_t keyStart;
};

// What is kept of an entry.  Its path is its directory's text, then its
// name.  text holds the name's length (7 bits a byte, low bits first, the
// top bit set on every byte but the last), the name, and when hasVersions
// the twelve version strings, each after its length in the same form.
// Its key is its directory's text after keyStart, then its name when
// nameInKey: that is false only for an entry that is a root itself, whose
// key is empty (its directory's keyStart is then its length).
struct StoredEntry {
  uint64_t size;
  PackedStamp created;
  PackedStamp written;
  const char* text;
  uint32_t directory;  // in Inventory::directories
  bool hasVersions;
  bool hasDigest;
  bool nameInKey;
  uint8_t digest[16];
};

constexpr uint32_t kNoEntry = UINT32_MAX;

// The entries of one side, in the order they were added.  Invariants:
// count entries lie in entryBlocks, kBlockEntries to a block; their texts
// and those of the directories lie in textBlocks; every entry's directory
// is one of directories, whose text and keyStart are those of the entry's
// path; lastDirectory is the directory of the last entry added (or
// kNoEntry before the first), and directorySlots, a power of two in size
// and at most half in use, holds each directory's number plus one in the
// first free slot of its text's probe sequence at the time it was added
// (linear from its HashBytes, masked, under the rules that all entries are
// added with).
struct Inventory {
  // Blocks of 2 MiB.
  static constexpr size_t kBlockEntries = (size_t{2} << 20) / sizeof(StoredEntry);
  static constexpr size_t kTextBlock = size_t{2} << 20;
  Side side = kOld;
  uint32_t count = 0;
  std::vector<std::unique_ptr<StoredEntry[]>> entryBlocks;
  std::vector<StoredDirectory> directories;
  std::vector<uint32_t> directorySlots;
  uint32_t lastDirectory = kNoEntry;
  std::vector<std::unique_ptr<char[]>> textBlocks;
  char* textNext = nullptr;  // the free end of the last text block
  size_t textFree = 0;       // its length
};

// An index of the keys of one inventory's entries.  Invariants: slots has
// a power-of-two size, at most half of it in use, and each indexed entry
// stands in the first free slot of its key's probe sequence at the time it
// was indexed (linear from the top 32 bits of its HashKey, masked), which
// no later one moves: its number plus one in the slot's low 32 bits, those
// 32 bits of its hash in the high ones (so that a probe rarely looks at an
// entry that is not the one sought, and the slots can be doubled without
// the keys).
struct KeyIndex {
  std::vector<uint64_t> slots;
  size_t used = 0;  // entries indexed
};

StoredEntry& EntryAt(Inventory& inventory, uint32_t index);
const StoredEntry& EntryAt(const Inventory& inventory, uint32_t index);

// Keeps entry, whose key is key (from KeyOfPath under rules), in inventory
// and returns its number.
uint32_t AddEntry(Inventory* inventory, const RowEntry& entry, const Key& key,
                  const KeyRules& rules);

// The number of the entry of inventory, indexed in index, whose key is key
// (hash its HashKey), or kNoEntry.
uint32_t FindEntry(const Inventory& inventory, const KeyIndex& index, const Key& key, uint64_t hash,
                   const KeyRules& rules);

// Asks for the slot of index where FindEntry starts to look for a key of
// this hash to be brought into the cache, ahead of the lookup.
void PrefetchSlot(const KeyIndex& index, uint64_t hash);

// Indexes entry number entry of an inventory, whose key (hash its HashKey)
// FindEntry does not find there.
void IndexEntry(KeyIndex* index, uint32_t entry, uint64_t hash);

// The path of a kept entry: its directory's text, then name.
struct StoredPath {
  std::string_view directory;
  std::string_view name;
};
StoredPath PathOf(const Inventory& inventory, const StoredEntry& entry);
std::string PathText(const Inventory& inventory, const StoredEntry& entry);

// The key of a kept entry of inventory: its directory's key (below) as
// head, its name (or nothing, when !nameInKey) as tail.
Key KeyOf(const Inventory& inventory, const StoredEntry& entry);

// The part of the keys of directory number directory's entries that the
// directory gives: its text after keyStart.
Key DirectoryKey(const Inventory& inventory, uint32_t directory);

// Version string k of a kept entry, as RowEntry::version has it.
std::string_view VersionOf(const StoredEntry& entry, int k);

#endif  // FILETALLY_COMPARE_INVENTORY_H_
