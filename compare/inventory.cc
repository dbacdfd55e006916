#include "compare/inventory.h"

#include <cstring>

namespace {

// Room for size bytes of text, in the last text block or a new one (of its
// own when size is larger than a block).
char* TakeText(Inventory* inventory, size_t size) {
  if (size > inventory->textFree) {
    size_t blockSize = size > Inventory::kTextBlock ? size : Inventory::kTextBlock;
    inventory->textBlocks.emplace_back(new char[blockSize]);
    inventory->textNext = inventory->textBlocks.back().get();
    inventory->textFree = blockSize;
  }
  char* room = inventory->textNext;
  inventory->textNext += size;
  inventory->textFree -= size;
  return room;
}

size_t LengthBytes(size_t length) {
  size_t bytes = 1;
  while (length >= 0x80) {
    length >>= 7;
    bytes++;
  }
  return bytes;
}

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
    length |= static_cast<size_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return length;
  }
}

// The top 32 bits of a key's HashKey, which both pick its slot and stand
// in it.
uint32_t SlotHash(uint64_t hash) { return static_cast<uint32_t>(hash >> 32); }

// Places an entry's number in the first free slot of its probe sequence.
void Place(std::vector<uint64_t>* slots, uint32_t index, uint32_t slotHash) {
  size_t mask = slots->size() - 1;
  size_t slot = slotHash & mask;
  while ((*slots)[slot] != 0) slot = (slot + 1) & mask;
  (*slots)[slot] = (static_cast<uint64_t>(slotHash) << 32) | (static_cast<uint64_t>(index) + 1);
}

}  // namespace

StoredEntry& EntryAt(Inventory& inventory, uint32_t index) {
  return inventory.entryBlocks[index / Inventory::kBlockEntries][index % Inventory::kBlockEntries];
}

const StoredEntry& EntryAt(const Inventory& inventory, uint32_t index) {
  return inventory.entryBlocks[index / Inventory::kBlockEntries][index % Inventory::kBlockEntries];
}

uint32_t FindEntry(const Inventory& inventory, const Key& key, uint64_t hash,
                   const KeyRules& rules) {
  if (inventory.slots.empty()) return kNoEntry;
  size_t mask = inventory.slots.size() - 1;
  uint32_t slotHash = SlotHash(hash);
  for (size_t slot = slotHash & mask; inventory.slots[slot] != 0; slot = (slot + 1) & mask) {
    uint64_t value = inventory.slots[slot];
    if (static_cast<uint32_t>(value >> 32) != slotHash) continue;
    uint32_t index = static_cast<uint32_t>(value) - 1;
    if (SameKey(KeyOf(EntryAt(inventory, index), inventory.side, rules), key, rules)) {
      return index;
    }
  }
  return kNoEntry;
}

uint32_t AddEntry(Inventory* inventory, const ReportEntry& entry, uint64_t hash) {
  uint32_t index = inventory->count;
  if (index % Inventory::kBlockEntries == 0) {
    inventory->entryBlocks.emplace_back(new StoredEntry[Inventory::kBlockEntries]);
  }
  size_t versionsLength = 0;
  bool anyVersion = false;
  for (std::string_view value : entry.version) {
    versionsLength += LengthBytes(value.size()) + value.size();
    anyVersion = anyVersion || !value.empty();
  }
  if (!anyVersion) versionsLength = 0;
  char* text = TakeText(inventory, entry.path.size() + versionsLength);
  memcpy(text, entry.path.data(), entry.path.size());
  char* out = text + entry.path.size();
  for (int k = 0; anyVersion && k < kVersionFieldCount; k++) {
    out = PutLength(out, entry.version[k].size());
    memcpy(out, entry.version[k].data(), entry.version[k].size());
    out += entry.version[k].size();
  }

  StoredEntry& stored = EntryAt(*inventory, index);
  stored.size = entry.size;
  stored.created = entry.created;
  stored.written = entry.written;
  stored.text = text;
  stored.pathLength = static_cast<uint32_t>(entry.path.size());
  stored.versionsLength = static_cast<uint32_t>(versionsLength);
  stored.hasDigest = entry.hasDigest;
  memcpy(stored.digest, entry.digest, sizeof stored.digest);
  inventory->count++;

  if (2 * static_cast<size_t>(inventory->count) > inventory->slots.size()) {
    // Doubled, and every entry placed again.
    std::vector<uint64_t> slots(inventory->slots.empty() ? 1024 : 2 * inventory->slots.size(), 0);
    for (uint64_t value : inventory->slots) {
      if (value != 0) {
        Place(&slots, static_cast<uint32_t>(value) - 1, static_cast<uint32_t>(value >> 32));
      }
    }
    inventory->slots.swap(slots);
  }
  Place(&inventory->slots, index, SlotHash(hash));
  return index;
}

std::string_view PathOf(const StoredEntry& entry) {
  return std::string_view(entry.text, entry.pathLength);
}

Key KeyOf(const StoredEntry& entry, Side side, const KeyRules& rules) {
  Key key{PathOf(entry), side};
  KeyOfPath(PathOf(entry), side, rules, &key);
  return key;
}

std::string_view VersionOf(const StoredEntry& entry, int k) {
  // Empty, and not null: the view of no bytes at the entry's text.
  if (entry.versionsLength == 0) return PathOf(entry).substr(0, 0);
  const char* in = entry.text + entry.pathLength;
  for (int i = 0;; i++) {
    size_t length = GetLength(&in);
    if (i == k) return std::string_view(in, length);
    in += length;
  }
}
