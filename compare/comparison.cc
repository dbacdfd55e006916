#include "compare/comparison.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "compare/report_entry.h"
#include "compare/report_reader.h"

namespace {

std::string Located(const char* name, long line, const std::string& what) {
  return std::string(name) + ":" + std::to_string(line) + ": " + what;
}

// The fields in which a kept old entry and a new one differ, the ignored
// ones left out.
uint32_t DifferingFields(const StoredEntry& old, const RowEntry& now, uint32_t ignored) {
  uint32_t fields = 0;
  if (old.size != now.size) fields |= kSizeDiffers;
  if (old.created != now.created) fields |= kCreatedDiffers;
  if (old.written != now.written) fields |= kWrittenDiffers;
  bool anyVersion = false;
  for (std::string_view value : now.version) anyVersion = anyVersion || !value.empty();
  if (anyVersion || old.hasVersions) {
    for (int k = 0; k < kVersionFieldCount; k++) {
      if (VersionOf(old, k) != now.version[k]) fields |= VersionDiffers(k);
    }
  }
  if (old.hasDigest != now.hasDigest ||
      (now.hasDigest && memcmp(old.digest, now.digest, sizeof old.digest) != 0)) {
    fields |= kDigestDiffers;
  }
  return fields & ~ignored;
}

// How a kept old entry and a new one of the same key differ: changed,
// unreadable or readable again, with the fields to name, or nothing (fields
// 0, change kChanged) when they don't.
struct Classed {
  Change change;
  uint32_t fields;
};

Classed Classify(const StoredEntry& old, const RowEntry& now, uint32_t ignored) {
  uint32_t fields = DifferingFields(old, now, ignored);
  // A digest on one side only, of a file that is not empty on either (a
  // directory has size 0): what was not read says nothing of the contents,
  // whether or not the digest is compared.  Nor do the version strings,
  // unless the side without a digest has some (a read that failed after
  // the version block was read).
  if (old.hasDigest != now.hasDigest && old.size > 0 && now.size > 0) {
    bool versionsRead = false;
    if (old.hasDigest) {
      for (std::string_view value : now.version) versionsRead = versionsRead || !value.empty();
    } else {
      versionsRead = old.hasVersions;
    }
    uint32_t unknown = kDigestDiffers | (versionsRead ? 0 : kVersionsDiffer);
    return {old.hasDigest ? Change::kUnreadable : Change::kReadableAgain, fields & ~unknown};
  }
  return {Change::kChanged, fields};
}

// Called for each entry of a report that lies under its root, with its key
// and the key's hash.
using KeyedEntrySink = std::function<void(const RowEntry& entry, const Key& key, uint64_t hash)>;

// Reads the rows of side's report (the rest of file, named name, written by
// build) as entries, hands each that lies under its root to onEntry, counts
// the others, and keeps those without a full path apart.  *inside is set
// to the number of entries handed on.  False as ReadReportRows has it, or
// when a row's values are not what the main program writes.  The slot
// where onEntry will first look for the key in lookedUp is asked for
// before the row's other values are read, so that it is at hand by then.
bool ReadKeyedEntries(FILE* file, const char* name, ReportBuild build, Side side,
                      const KeyIndex& lookedUp, Comparison* comparison,
                      const KeyedEntrySink& onEntry, uint64_t* inside, std::string* error) {
  const KeyRules& rules = comparison->rules;
  *inside = 0;
  return ReadReportRows(
      file, name, build, kLongestReportRow,
      [&](const ReportRow& row, std::string* problem) {
        std::string_view path = row.field[kPathColumn];
        bool comparable = !IsBareName(path, side, rules);
        Key key{};
        bool under = comparable && KeyOfPath(path, side, rules, &key);
        uint64_t hash = under ? HashKey(key.head, side, rules) : 0;
        if (under) PrefetchSlot(lookedUp, hash);
        RowEntry entry{};
        if (!ReadReportEntry(row, &entry, problem)) {
          *problem = Located(name, row.line, *problem);
          return false;
        }
        if (!comparable) {
          comparison->notComparable.push_back({side, row.line, std::string(path)});
        } else if (under) {
          (*inside)++;
          onEntry(entry, key, hash);
        } else {
          comparison->outside[side]++;
        }
        return true;
      },
      error);
}

// False, with *error saying so, when side's report has rows with a full
// path and its root leaves all of them outside.
bool SomeEntryUnderRoot(const Comparison& comparison, Side side, uint64_t inside, const char* name,
                        const std::string* roots, std::string* error) {
  if (roots == nullptr || inside > 0 || comparison.outside[side] == 0) return true;
  *error = "no entry of " + std::string(name) + " lies under " + roots[side];
  return false;
}

// A removed or added entry that may be one half of a move: its entry (of
// the old inventory when removed, of the new one when added), its place in
// the differences, and the first 8 bytes of its digest as a number, which
// mostly settle the order of two candidates without their entries.
struct MoveCandidate {
  uint64_t digestHead;
  uint32_t difference;
  uint32_t entry;
};

// The digest of no bytes at all.
const uint8_t kEmptyDigest[16] = {0xd4, 0x1d, 0x8c, 0xd9, 0x8f, 0x00, 0xb2, 0x04,
                                  0xe9, 0x80, 0x09, 0x98, 0xec, 0xf8, 0x42, 0x7e};

// Whether an entry's digest tells which file it is: it has one, and of
// some contents (every empty file has the same).
bool DigestIdentifies(const StoredEntry& entry) {
  return entry.hasDigest && entry.size > 0 &&
         memcmp(entry.digest, kEmptyDigest, sizeof kEmptyDigest) != 0;
}

MoveCandidate CandidateOf(const StoredEntry& entry, uint32_t difference, uint32_t number) {
  uint64_t head = 0;
  for (int i = 0; i < 8; i++) head = (head << 8) | entry.digest[i];
  return {head, difference, number};
}

// Orders the candidates a (of inventoryA) and b (of inventoryB) by digest,
// then size: any order in which those of the same contents stand together.
bool ByContents(const MoveCandidate& a, const Inventory& inventoryA, const MoveCandidate& b,
                const Inventory& inventoryB) {
  if (a.digestHead != b.digestHead) return a.digestHead < b.digestHead;
  const StoredEntry& entryA = EntryAt(inventoryA, a.entry);
  const StoredEntry& entryB = EntryAt(inventoryB, b.entry);
  int digest = memcmp(entryA.digest + 8, entryB.digest + 8, 8);
  if (digest != 0) return digest < 0;
  return entryA.size < entryB.size;
}

// One candidate of a group of the same contents, with its key and the
// last name in it.
struct Keyed {
  const MoveCandidate* candidate;
  Key key;
  Key name;
};

// Pairs the removed entries of one contents with the added ones of the
// same contents: those of the same name first, then the rest in key order.
// Each pair becomes a move (in the removed entry's difference); the added
// one's difference is marked to be dropped.
void PairMoves(const MoveCandidate* removed, size_t removedCount, const MoveCandidate* added,
               size_t addedCount, Comparison* comparison, std::vector<bool>* dropped) {
  const KeyRules& rules = comparison->rules;
  auto pair = [&](const MoveCandidate& from, const MoveCandidate& to) {
    Difference& move = comparison->differences[from.difference];
    move.change = Change::kMoved;
    move.newEntry = comparison->differences[to.difference].newEntry;
    (*dropped)[to.difference] = true;
  };
  if (removedCount == 1 && addedCount == 1) {
    pair(removed[0], added[0]);  // the usual move: one file of those contents on each side
    return;
  }
  auto keyed = [&](const MoveCandidate* candidates, size_t count, const Inventory& inventory) {
    std::vector<Keyed> out;
    out.reserve(count);
    for (size_t i = 0; i < count; i++) {
      Key key = KeyOf(inventory, EntryAt(inventory, candidates[i].entry));
      out.push_back({&candidates[i], key, BaseNameOf(key, rules)});
    }
    // By name, then by key.
    std::sort(out.begin(), out.end(), [&rules](const Keyed& a, const Keyed& b) {
      int name = CompareKeys(a.name, b.name, rules);
      return name != 0 ? name < 0 : CompareKeys(a.key, b.key, rules) < 0;
    });
    return out;
  };
  std::vector<Keyed> gone = keyed(removed, removedCount, comparison->oldEntries);
  std::vector<Keyed> come = keyed(added, addedCount, comparison->newEntries);
  std::vector<Keyed> restGone, restCome;
  size_t g = 0, c = 0;
  while (g < gone.size() && c < come.size()) {
    int name = CompareKeys(gone[g].name, come[c].name, rules);
    if (name == 0) {
      pair(*gone[g++].candidate, *come[c++].candidate);
    } else if (name < 0) {
      restGone.push_back(gone[g++]);
    } else {
      restCome.push_back(come[c++]);
    }
  }
  restGone.insert(restGone.end(), gone.begin() + static_cast<ptrdiff_t>(g), gone.end());
  restCome.insert(restCome.end(), come.begin() + static_cast<ptrdiff_t>(c), come.end());
  auto byKey = [&rules](const Keyed& a, const Keyed& b) {
    return CompareKeys(a.key, b.key, rules) < 0;
  };
  std::sort(restGone.begin(), restGone.end(), byKey);
  std::sort(restCome.begin(), restCome.end(), byKey);
  for (size_t i = 0; i < restGone.size() && i < restCome.size(); i++) {
    pair(*restGone[i].candidate, *restCome[i].candidate);
  }
}

// Turns the pairs of a removed and an added entry of the same contents into
// moves.
void FindMoves(Comparison* comparison) {
  const Inventory& olds = comparison->oldEntries;
  const Inventory& news = comparison->newEntries;
  std::vector<MoveCandidate> removed, added;
  size_t removedCount = 0, addedCount = 0;
  for (const Difference& difference : comparison->differences) {
    removedCount += difference.change == Change::kRemoved ? 1 : 0;
    addedCount += difference.change == Change::kAdded ? 1 : 0;
  }
  removed.reserve(removedCount);
  added.reserve(addedCount);
  for (uint32_t i = 0; i < comparison->differences.size(); i++) {
    const Difference& difference = comparison->differences[i];
    if (difference.change == Change::kRemoved) {
      const StoredEntry& entry = EntryAt(olds, difference.oldEntry);
      if (DigestIdentifies(entry)) removed.push_back(CandidateOf(entry, i, difference.oldEntry));
    } else if (difference.change == Change::kAdded) {
      const StoredEntry& entry = EntryAt(news, difference.newEntry);
      if (DigestIdentifies(entry)) added.push_back(CandidateOf(entry, i, difference.newEntry));
    }
  }
  if (removed.empty() || added.empty()) return;
  std::sort(removed.begin(), removed.end(),
            [&olds](const MoveCandidate& x, const MoveCandidate& y) {
              return ByContents(x, olds, y, olds);
            });
  std::sort(added.begin(), added.end(), [&news](const MoveCandidate& x, const MoveCandidate& y) {
    return ByContents(x, news, y, news);
  });

  std::vector<bool> dropped(comparison->differences.size(), false);
  size_t r = 0, a = 0;
  while (r < removed.size() && a < added.size()) {
    if (ByContents(removed[r], olds, added[a], news)) {
      r++;
    } else if (ByContents(added[a], news, removed[r], olds)) {
      a++;
    } else {
      // removed[r] and added[a] have the same contents, and so have those
      // that follow them up to the first that comes after them.
      size_t rEnd = r + 1, aEnd = a + 1;
      while (rEnd < removed.size() && !ByContents(added[a], news, removed[rEnd], olds)) rEnd++;
      while (aEnd < added.size() && !ByContents(removed[r], olds, added[aEnd], news)) aEnd++;
      PairMoves(&removed[r], rEnd - r, &added[a], aEnd - a, comparison, &dropped);
      r = rEnd;
      a = aEnd;
    }
  }
  size_t kept = 0;
  for (size_t i = 0; i < comparison->differences.size(); i++) {
    if (!dropped[i]) comparison->differences[kept++] = comparison->differences[i];
  }
  comparison->differences.resize(kept);
}

// The entry whose key a difference is ordered by, and its inventory: the
// old entry for removed and moved entries, the new one for the others.
struct OrderEntry {
  const Inventory* inventory;
  const StoredEntry* entry;
};

OrderEntry OrderEntryOf(const Comparison& comparison, const Difference& difference) {
  if (difference.change == Change::kRemoved || difference.change == Change::kMoved) {
    return {&comparison.oldEntries, &EntryAt(comparison.oldEntries, difference.oldEntry)};
  }
  return {&comparison.newEntries, &EntryAt(comparison.newEntries, difference.newEntry)};
}

Key OrderKey(const Comparison& comparison, const Difference& difference) {
  OrderEntry order = OrderEntryOf(comparison, difference);
  return KeyOf(*order.inventory, *order.entry);
}

// The directories of both inventories in key order.  Invariants: of[side]
// holds the rank of each directory of that side's inventory, the same for
// directories whose keys (their text after keyStart) are the same and in
// the order of those keys; lastInside[r] is the highest rank whose key
// starts with rank r's (whose directory lies in r's, or is it): those are
// the ranks from r to it, since keys with one start stand together in key
// order.
struct DirectoryRanks {
  std::vector<uint32_t> of[2];
  std::vector<uint32_t> lastInside;
};

DirectoryRanks RankDirectories(const Comparison& comparison) {
  const KeyRules& rules = comparison.rules;
  const Inventory* inventories[2] = {&comparison.oldEntries, &comparison.newEntries};
  struct Ranked {
    Key key;
    uint32_t directory;
  };
  std::vector<Ranked> all;
  for (const Inventory* inventory : inventories) {
    for (uint32_t i = 0; i < inventory->directories.size(); i++) {
      all.push_back({DirectoryKey(*inventory, i), i});
    }
  }
  std::sort(all.begin(), all.end(), [&rules](const Ranked& a, const Ranked& b) {
    int order = CompareKeys(a.key, b.key, rules);
    if (order != 0) return order < 0;
    return a.key.side != b.key.side ? a.key.side < b.key.side : a.directory < b.directory;
  });
  DirectoryRanks ranks;
  for (int side = 0; side < 2; side++) ranks.of[side].resize(inventories[side]->directories.size());
  std::vector<Key> keys;  // of each rank
  for (size_t i = 0; i < all.size(); i++) {
    if (i == 0 || CompareKeys(all[i - 1].key, all[i].key, rules) != 0) keys.push_back(all[i].key);
    ranks.of[all[i].key.side][all[i].directory] = static_cast<uint32_t>(keys.size() - 1);
  }
  ranks.lastInside.resize(keys.size());
  std::vector<uint32_t> holding;  // the ranks whose keys start the current one's
  for (uint32_t rank = 0; rank < keys.size(); rank++) {
    while (!holding.empty() && !KeyStartsWith(keys[rank], keys[holding.back()], rules)) {
      ranks.lastInside[holding.back()] = rank - 1;
      holding.pop_back();
    }
    holding.push_back(rank);
  }
  for (uint32_t rank : holding) ranks.lastInside[rank] = static_cast<uint32_t>(keys.size() - 1);
  return ranks;
}

// A difference as it is sorted: the rank of its key's directory, the name
// that follows that directory in its key (empty for a root itself), the
// side of that key, and its place in the differences.
struct SortRecord {
  const char* name;
  uint32_t nameLength;
  uint32_t directory;
  uint32_t difference;
  uint8_t side;
};

// Puts the differences in key order.  A key is its directory's key, then
// its name, so two keys in directories of different ranks are in the order
// of those ranks unless one directory lies in the other; in the same
// directory, in the order of their names; only otherwise are the whole keys
// compared.  No two differences have the same key (each key is matched
// once); their places make the order whole all the same.
void SortDifferences(Comparison* comparison) {
  auto& differences = comparison->differences;
  if (differences.size() < 2) return;
  const KeyRules& rules = comparison->rules;
  DirectoryRanks ranks = RankDirectories(*comparison);
  std::vector<SortRecord> records;
  records.reserve(differences.size());
  for (uint32_t i = 0; i < differences.size(); i++) {
    OrderEntry order = OrderEntryOf(*comparison, differences[i]);
    Side side = order.inventory->side;
    std::string_view name = KeyOf(*order.inventory, *order.entry).tail;
    records.push_back({name.data(), static_cast<uint32_t>(name.size()),
                       ranks.of[side][order.entry->directory], i, static_cast<uint8_t>(side)});
  }
  const Comparison& sorted = *comparison;
  auto before = [&](const SortRecord& a, const SortRecord& b) {
    int order = 0;
    if (a.directory == b.directory) {
      order = CompareKeys(Key{std::string_view(a.name, a.nameLength), {}, Side(a.side)},
                          Key{std::string_view(b.name, b.nameLength), {}, Side(b.side)}, rules);
    } else if (ranks.lastInside[std::min(a.directory, b.directory)] <
               std::max(a.directory, b.directory)) {
      return a.directory < b.directory;
    } else {
      order = CompareKeys(OrderKey(sorted, differences[a.difference]),
                          OrderKey(sorted, differences[b.difference]), rules);
    }
    return order != 0 ? order < 0 : a.difference < b.difference;
  };
  std::sort(records.begin(), records.end(), before);
  // The differences put in the records' order, one cycle of places at a
  // time; a record whose difference is in place is marked with its own
  // place.
  for (uint32_t i = 0; i < records.size(); i++) {
    if (records[i].difference == i) continue;
    Difference first = differences[i];
    uint32_t to = i;
    for (;;) {
      uint32_t from = records[to].difference;
      records[to].difference = to;
      if (from == i) {
        differences[to] = first;
        break;
      }
      differences[to] = differences[from];
      to = from;
    }
  }
}

// Reads the old report, the rest of oldFile, whole (each key once), then
// matches the new report's entries to it as they are read, and keeps of
// those only what differs; sets comparison's differences (in no order yet,
// moves not found yet) and counts the unchanged entries.  False as
// ReadKeyedEntries has it, or when a root (of roots, if not null) leaves
// every row of its report with a full path outside.  The indexes of keys
// last only while the reports are read.
bool ReadAndMatch(FILE* oldFile, const char* oldName, ReportBuild oldBuild, FILE* newFile,
                  const char* newName, ReportBuild newBuild, const std::string* roots,
                  Comparison* comparison, std::string* error) {
  const KeyRules& rules = comparison->rules;
  Inventory& oldEntries = comparison->oldEntries;
  KeyIndex oldIndex;
  uint64_t inside = 0;
  bool read = ReadKeyedEntries(
      oldFile, oldName, oldBuild, kOld, oldIndex, comparison,
      [&](const RowEntry& entry, const Key& key, uint64_t hash) {
        if (FindEntry(oldEntries, oldIndex, key, hash, rules) == kNoEntry) {
          IndexEntry(&oldIndex, AddEntry(&oldEntries, entry, key, rules), hash);
        }
      },
      &inside, error);
  if (!read || !SomeEntryUnderRoot(*comparison, kOld, inside, oldName, roots, error)) return false;

  std::vector<bool> matched(oldEntries.count, false);
  uint32_t matchedCount = 0;
  Inventory& newEntries = comparison->newEntries;
  KeyIndex newIndex;
  auto& differences = comparison->differences;
  read = ReadKeyedEntries(
      newFile, newName, newBuild, kNew, oldIndex, comparison,
      [&](const RowEntry& entry, const Key& key, uint64_t hash) {
        uint32_t old = FindEntry(oldEntries, oldIndex, key, hash, rules);
        if (old != kNoEntry) {
          if (matched[old]) return;  // listed again
          matched[old] = true;
          matchedCount++;
          Classed classed = Classify(EntryAt(oldEntries, old), entry, comparison->ignored);
          if (classed.change == Change::kChanged && classed.fields == 0) {
            comparison->unchanged++;
          } else {
            // Kept, but not indexed: a key found in the old report is
            // never looked for in the new one.
            differences.push_back(
                {classed.change, old, AddEntry(&newEntries, entry, key, rules), classed.fields});
          }
          return;
        }
        if (FindEntry(newEntries, newIndex, key, hash, rules) != kNoEntry) return;  // listed again
        uint32_t now = AddEntry(&newEntries, entry, key, rules);
        IndexEntry(&newIndex, now, hash);
        differences.push_back({Change::kAdded, kNoEntry, now, 0});
      },
      &inside, error);
  if (!read || !SomeEntryUnderRoot(*comparison, kNew, inside, newName, roots, error)) return false;

  // The indexes are done with: their memory goes before the removed
  // entries' differences take more.
  oldIndex = KeyIndex();
  newIndex = KeyIndex();
  differences.reserve(differences.size() + (oldEntries.count - matchedCount));
  for (uint32_t i = 0; i < oldEntries.count; i++) {
    if (!matched[i]) differences.push_back({Change::kRemoved, i, kNoEntry, 0});
  }
  return true;
}

}  // namespace

bool FieldsNamed(std::string_view name, uint32_t* fields) {
  struct Named {
    const char* name;
    uint32_t fields;
  };
  static const Named kNames[] = {
      {"creation", kCreatedDiffers},
      {"write", kWrittenDiffers},
      {"times", kCreatedDiffers | kWrittenDiffers},
      {"size", kSizeDiffers},
      {"md5", kDigestDiffers},
      {"versions", kVersionsDiffer},
  };
  for (const Named& named : kNames) {
    if (name == named.name) {
      *fields = named.fields;
      return true;
    }
  }
  for (int k = 0; k < kVersionFieldCount; k++) {
    if (name == kVersionFields[k].key) {
      *fields = VersionDiffers(k);
      return true;
    }
  }
  return false;
}

bool ShowsDifferences(const Comparison& comparison) {
  return !comparison.differences.empty() || !comparison.notComparable.empty();
}

bool CompareReports(FILE* oldFile, const char* oldName, FILE* newFile, const char* newName,
                    const std::string* roots, uint32_t ignored, HashSecret secret,
                    Comparison* comparison, std::string* error) {
  ReportBuild oldBuild = ReportBuild::kLinux, newBuild = ReportBuild::kLinux;
  if (!ReadReportHeader(oldFile, oldName, &oldBuild, error) ||
      !ReadReportHeader(newFile, newName, &newBuild, error)) {
    return false;
  }
  comparison->rules = MakeKeyRules(oldBuild == ReportBuild::kWindows,
                                   newBuild == ReportBuild::kWindows, roots, secret);
  comparison->ignored = ignored;
  comparison->oldEntries.side = kOld;
  comparison->newEntries.side = kNew;

  if (!ReadAndMatch(oldFile, oldName, oldBuild, newFile, newName, newBuild, roots, comparison,
                    error)) {
    return false;
  }
  FindMoves(comparison);
  for (const Difference& difference : comparison->differences) {
    switch (difference.change) {
      case Change::kAdded: comparison->added++; break;
      case Change::kRemoved: comparison->removed++; break;
      case Change::kChanged: comparison->changed++; break;
      case Change::kMoved: comparison->moved++; break;
      case Change::kUnreadable: comparison->unreadable++; break;
      case Change::kReadableAgain: comparison->readableAgain++; break;
    }
  }
  SortDifferences(comparison);
  return true;
}
