#include "compare/inventory.h"

#include <cstring>
#include <functional>
#include <new>

namespace {

// Room for size bytes of text, in the last text block or a new one (of its
// own when size is larger than a block).
char* TakeText(Inventory* inventory, size_t size) {
  if (size > inventory->textFree) {
    size_t blockSize = size > Inventory::kTextBlock ? size : Inventory::kTextBlock;
    inventory->textBlocks.push_back(std::unique_ptr<char[]>(new char[blockSize]));
    inventory->textNext = inventory->textBlocks.back().get();
    inventory->textFree = blockSize;
  }
  char* room = inventory->textNext;
  inventory->textNext += size;
  inventory->textFree -= size;
  return room;
}

// Has to agree with PutLength byte for byte, since AddEntry reserves room by this count and
// PutLength checks no bound.
size_t LengthBytes(size_t length) {
  size_t bytes = 1;
  while (length >= 0x80) {
    length >>= 7;
    bytes++;
  }
  return bytes;
}

// 300 is written as 0xAC (its low 7 bits, 0x2C, with the top bit set), then 0x02.
char* PutLength(char* out, size_t length) {
  while (length >= 0x80) {
    *out++ = static_cast<char>(0x80 | (length & 0x7F));
    length >>= 7;
  }
  *out++ = static_cast<char>(length);
  return out;
}

size_t GetLength(const char** in) {
  size_t length = 0;
  for (int shift = 0;; shift += 7) {
    uint8_t byte = static_cast<uint8_t>(*(*in)++);
    // Widened before the shift, so that bits past the 32nd aren't lost. 0xAC, 0x02 gives 0x2C + (2
    // << 7) = 300.
    length |= static_cast<size_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return length;
  }
}

// Compares bytes, without folding case. The same text with another keyStart counts as another
// directory, because the keys of its entries begin elsewhere.
bool IsDirectory(const StoredDirectory& directory, std::string_view text, size_t keyStart) {
  // The text of a path without a separator is empty, and may be null.
  return directory.length == text.size() && directory.keyStart == keyStart &&
         (text.empty() || memcmp(directory.text, text.data(), text.size()) == 0);
}

// Places directory number in the first free slot of its probe sequence.
void PlaceDirectory(std::vector<uint32_t>* slots, uint32_t number, uint64_t hash) {
  // The mask stands for a modulo because the size is a power of two. The search for a zero ends
  // because at least half of the slots are free.
  size_t mask = slots->size() - 1;
  size_t slot = static_cast<size_t>(hash) & mask;
  while ((*slots)[slot] != 0) slot = (slot + 1) & mask;
  (*slots)[slot] = number + 1;
}

// The number of the directory whose text is text (keyStart bytes of it
// before the key), kept now if it was not kept yet.
uint32_t DirectoryOf(Inventory* inventory, std::string_view text, size_t keyStart,
                     const KeyRules& rules) {
  // The entries of a directory mostly follow one another in a report.
  std::vector<StoredDirectory>& directories = inventory->directories;
  if (inventory->lastDirectory != kNoEntry &&
      IsDirectory(directories[inventory->lastDirectory], text, keyStart)) {
    return inventory->lastDirectory;
  }
  // The hash covers the text alone; directories that differ only in keyStart share a probe
  // sequence and are told apart by IsDirectory.
  uint64_t hash = HashBytes(text, rules);
  std::vector<uint32_t>& slots = inventory->directorySlots;
  if (!slots.empty()) {
    size_t mask = slots.size() - 1;
    // Nothing is ever removed, so the first free slot proves that the directory isn't kept yet.
    for (size_t slot = static_cast<size_t>(hash) & mask; slots[slot] != 0;
         slot = (slot + 1) & mask) {
      if (IsDirectory(directories[slots[slot] - 1], text, keyStart)) return slots[slot] - 1;
    }
  }
  // Lengths are kept in 32 bits: a longer path is more than can be kept.
  if (text.size() > UINT32_MAX) throw std::bad_alloc();
  char* kept = TakeText(inventory, text.size());
  if (!text.empty()) memcpy(kept, text.data(), text.size());
  auto number = static_cast<uint32_t>(directories.size());
  directories.push_back(
      {kept, static_cast<uint32_t>(text.size()), static_cast<uint32_t>(keyStart)});
  // The first directory makes 64 slots; the 33rd (2 * 33 > 64) makes them 128.
  if (2 * directories.size() > slots.size()) {
    // Doubled, and every directory placed again.
    std::vector<uint32_t> doubled(slots.empty() ? 64 : 2 * slots.size(), 0);
    // Stops before the new directory, which is placed once, below, whether or not the table grew.
    for (uint32_t i = 0; i < number; i++) {
      const StoredDirectory& directory = directories[i];
      PlaceDirectory(&doubled, i,
                     HashBytes(std::string_view(directory.text, directory.length), rules));
    }
    slots.swap(doubled);
  }
  PlaceDirectory(&slots, number, hash);
  return number;
}

// The top 32 bits of a key's HashKey, which both pick its slot and stand
// in it.
uint32_t SlotHash(uint64_t hash) { return static_cast<uint32_t>(hash >> 32); }

// Places an entry's number in the first free slot of its probe sequence.
void PlaceEntry(std::vector<uint64_t>* slots, uint32_t entry, uint32_t slotHash) {
  size_t mask = slots->size() - 1;
  size_t slot = slotHash & mask;
  while ((*slots)[slot] != 0) slot = (slot + 1) & mask;
  (*slots)[slot] = (static_cast<uint64_t>(slotHash) << 32) | (static_cast<uint64_t>(entry) + 1);
}

}  // namespace

// The index isn't checked against count. The reference stays good as entries are added, since a
// full block is never moved, only followed by another.
StoredEntry& EntryAt(Inventory& inventory, uint32_t index) {
  return inventory.entryBlocks[index / Inventory::kBlockEntries][index % Inventory::kBlockEntries];
}

const StoredEntry& EntryAt(const Inventory& inventory, uint32_t index) {
  return inventory.entryBlocks[index / Inventory::kBlockEntries][index % Inventory::kBlockEntries];
}

uint32_t AddEntry(Inventory* inventory, const RowEntry& entry, const Key& key,
                  const KeyRules& rules) {
  std::string_view path = entry.path;
  size_t directoryLength = DirectoryLength(path, inventory->side, rules);
  // The key is the end of the path (KeyOfPath), empty when it starts past
  // the directory.
  auto keyOffset = static_cast<size_t>(key.head.data() - path.data());
  bool nameInKey = keyOffset <= directoryLength;
  uint32_t directory = DirectoryOf(inventory, path.substr(0, directoryLength),
                                   nameInKey ? keyOffset : directoryLength, rules);
  inventory->lastDirectory = directory;

  uint32_t index = inventory->count;
  if (index % Inventory::kBlockEntries == 0) {
    inventory->entryBlocks.push_back(
        std::unique_ptr<StoredEntry[]>(new StoredEntry[Inventory::kBlockEntries]));
  }
  std::string_view name = path.substr(directoryLength);
  bool hasVersions = false;
  size_t length = LengthBytes(name.size()) + name.size();
  for (std::string_view value : entry.version) {
    length += LengthBytes(value.size()) + value.size();
    hasVersions = hasVersions || !value.empty();
  }
  if (!hasVersions) length = LengthBytes(name.size()) + name.size();
  char* text = TakeText(inventory, length);
  char* out = PutLength(text, name.size());
  if (!name.empty()) memcpy(out, name.data(), name.size());
  out += name.size();
  for (int k = 0; hasVersions && k < kVersionFieldCount; k++) {
    out = PutLength(out, entry.version[k].size());
    if (!entry.version[k].empty()) memcpy(out, entry.version[k].data(), entry.version[k].size());
    out += entry.version[k].size();
  }

  StoredEntry& stored = EntryAt(*inventory, index);
  stored.size = entry.size;
  stored.created = entry.created;
  stored.written = entry.written;
  stored.text = text;
  stored.directory = directory;
  stored.hasVersions = hasVersions;
  stored.hasDigest = entry.hasDigest;
  stored.nameInKey = nameInKey;
  memcpy(stored.digest, entry.digest, sizeof stored.digest);
  inventory->count++;
  return index;
}

uint32_t FindEntry(const Inventory& inventory, const KeyIndex& index, const Key& key, uint64_t hash,
                   const KeyRules& rules) {
  const auto& slots = index.slots;
  // Without slots there is no mask to probe with.
  if (slots.empty()) return kNoEntry;
  size_t mask = slots.size() - 1;
  uint32_t slotHash = SlotHash(hash);
  for (size_t slot = slotHash & mask; slots[slot] != 0; slot = (slot + 1) & mask) {
    uint64_t value = slots[slot];
    // Different hash bits mean a different key, so the entry's memory isn't touched. Equal bits
    // prove nothing, hence SameKey below.
    if (static_cast<uint32_t>(value >> 32) != slotHash) continue;
    uint32_t entry = static_cast<uint32_t>(value) - 1;
    if (SameKey(KeyOf(inventory, EntryAt(inventory, entry)), key, rules)) return entry;
  }
  return kNoEntry;
}

void PrefetchSlot(const KeyIndex& index, uint64_t hash) {
#if defined(__GNUC__)
  if (!index.slots.empty()) {
    // Only a hint: if the table is doubled before the lookup, the result is the same.
    __builtin_prefetch(&index.slots[SlotHash(hash) & (index.slots.size() - 1)]);
  }
#else
  (void)index;
  (void)hash;
#endif
}

void IndexEntry(KeyIndex* index, uint32_t entry, uint64_t hash) {
  std::vector<uint64_t>& slots = index->slots;
  if (2 * (index->used + 1) > slots.size()) {
    // Doubled, and every entry placed again.
    std::vector<uint64_t> doubled(slots.empty() ? 1024 : 2 * slots.size(), 0);
    for (uint64_t value : slots) {
      if (value != 0) {
        PlaceEntry(&doubled, static_cast<uint32_t>(value) - 1, static_cast<uint32_t>(value >> 32));
      }
    }
    slots.swap(doubled);
  }
  PlaceEntry(&slots, entry, SlotHash(hash));
  index->used++;
}

StoredPath PathOf(const Inventory& inventory, const StoredEntry& entry) {
  const StoredDirectory& directory = inventory.directories[entry.directory];
  const char* in = entry.text;
  size_t nameLength = GetLength(&in);
  return {std::string_view(directory.text, directory.length), std::string_view(in, nameLength)};
}

std::string PathText(const Inventory& inventory, const StoredEntry& entry) {
  StoredPath path = PathOf(inventory, entry);
  std::string text;
  text.reserve(path.directory.size() + path.name.size());
  text.append(path.directory).append(path.name);
  return text;
}

Key KeyOf(const Inventory& inventory, const StoredEntry& entry) {
  std::string_view name = PathOf(inventory, entry).name;
  Key key = DirectoryKey(inventory, entry.directory);
  // For a root itself the tail is the empty end of the name, so the key is empty as a whole.
  key.tail = entry.nameInKey ? name : name.substr(name.size());
  return key;
}

// keyStart is at most length, as AddEntry passes the smaller of key offset and directory length;
// substr would throw beyond it. The inventory's side goes along because it decides which
// characters separate.
Key DirectoryKey(const Inventory& inventory, uint32_t directory) {
  const StoredDirectory& stored = inventory.directories[directory];
  return Key{std::string_view(stored.text, stored.length).substr(stored.keyStart),
             std::string_view(), inventory.side};
}

std::string_view VersionOf(const StoredEntry& entry, int k) {
  const char* in = entry.text;
  size_t nameLength = GetLength(&in);
  // Empty, and not null: the view of no bytes after the name.
  if (!entry.hasVersions) return std::string_view(in, nameLength).substr(nameLength);
  in += nameLength;
  // Steps over k strings, each by its own length. Nothing stops it after the last one, so k must
  // be from 0 to kVersionFieldCount - 1.
  for (int i = 0;; i++) {
    size_t length = GetLength(&in);
    if (i == k) return std::string_view(in, length);
    in += length;
  }
}
