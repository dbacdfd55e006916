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

// The fields in which a kept old entry and a new one differ.
uint32_t DifferingFields(const StoredEntry& old, const ReportEntry& now) {
  uint32_t fields = 0;
  if (old.size != now.size) fields |= kSizeDiffers;
  if (old.created != now.created) fields |= kCreatedDiffers;
  if (old.written != now.written) fields |= kWrittenDiffers;
  bool anyVersion = false;
  for (std::string_view value : now.version) anyVersion = anyVersion || !value.empty();
  if (anyVersion || old.versionsLength != 0) {
    for (int k = 0; k < kVersionFieldCount; k++) {
      if (VersionOf(old, k) != now.version[k]) fields |= VersionDiffers(k);
    }
  }
  if (old.hasDigest != now.hasDigest ||
      (now.hasDigest && memcmp(old.digest, now.digest, sizeof old.digest) != 0)) {
    fields |= kDigestDiffers;
  }
  return fields;
}

// Called for each entry of a report that lies under its root, with its key
// and the key's hash.
using KeyedEntrySink = std::function<void(const ReportEntry& entry, const Key& key, uint64_t hash)>;

// Reads the rows of side's report (the rest of file, named name, written by
// build) as entries, hands each that lies under its root to onEntry and
// counts the others.  False as ReadReportRows has it, or when a row's
// values are not what the main program writes.
bool ReadKeyedEntries(FILE* file, const char* name, ReportBuild build, Side side,
                      Comparison* comparison, const KeyedEntrySink& onEntry, std::string* error) {
  const KeyRules& rules = comparison->rules;
  return ReadReportRows(
      file, name, build,
      [&](const ReportRow& row, std::string* problem) {
        ReportEntry entry{};
        if (!ReadReportEntry(row, &entry, problem)) {
          *problem = Located(name, row.line, *problem);
          return false;
        }
        Key key{};
        if (KeyOfPath(entry.path, side, rules, &key)) {
          onEntry(entry, key, HashKey(key, rules));
        } else {
          comparison->outside[side]++;
        }
        return true;
      },
      error);
}

// A removed or added entry that may be one half of a move.
struct MoveCandidate {
  uint32_t difference;  // its place in the differences
  const StoredEntry* entry;
};

// Orders candidates by digest, then size: any order in which those of the
// same contents stand together.  The digest is taken as two numbers.
bool ByContents(const MoveCandidate& a, const MoveCandidate& b) {
  uint64_t digestA[2], digestB[2];
  memcpy(digestA, a.entry->digest, sizeof digestA);
  memcpy(digestB, b.entry->digest, sizeof digestB);
  if (digestA[0] != digestB[0]) return digestA[0] < digestB[0];
  if (digestA[1] != digestB[1]) return digestA[1] < digestB[1];
  return a.entry->size < b.entry->size;
}

bool SameContents(const MoveCandidate& a, const MoveCandidate& b) {
  return !ByContents(a, b) && !ByContents(b, a);
}

// One candidate of a group of the same contents, with its key.
struct Keyed {
  const MoveCandidate* candidate;
  Key key;
};

// Pairs the removed entries of one contents with the added ones of the
// same contents: those of the same name first, then the rest in key order.
// Each pair becomes a move (in the removed entry's difference); the added
// one's difference is marked to be dropped.
void PairMoves(const MoveCandidate* removed, size_t removedCount, const MoveCandidate* added,
               size_t addedCount, Comparison* comparison, std::vector<bool>* dropped) {
  const KeyRules& rules = comparison->rules;
  auto keyed = [&](const MoveCandidate* candidates, size_t count, Side side) {
    std::vector<Keyed> out;
    for (size_t i = 0; i < count; i++) {
      out.push_back({&candidates[i], KeyOf(*candidates[i].entry, side, rules)});
    }
    // By name, then by key.
    std::sort(out.begin(), out.end(), [&rules](const Keyed& a, const Keyed& b) {
      int name = CompareKeys(BaseNameOf(a.key, rules), BaseNameOf(b.key, rules), rules);
      return name != 0 ? name < 0 : CompareKeys(a.key, b.key, rules) < 0;
    });
    return out;
  };
  std::vector<Keyed> gone = keyed(removed, removedCount, kOld);
  std::vector<Keyed> come = keyed(added, addedCount, kNew);
  auto pair = [&](const Keyed& from, const Keyed& to) {
    Difference& move = comparison->differences[from.candidate->difference];
    move.change = Change::kMoved;
    move.newEntry = comparison->differences[to.candidate->difference].newEntry;
    (*dropped)[to.candidate->difference] = true;
  };
  std::vector<Keyed> restGone, restCome;
  size_t g = 0, c = 0;
  while (g < gone.size() && c < come.size()) {
    int name = CompareKeys(BaseNameOf(gone[g].key, rules), BaseNameOf(come[c].key, rules), rules);
    if (name == 0) {
      pair(gone[g++], come[c++]);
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
    pair(restGone[i], restCome[i]);
  }
}

// Turns the pairs of a removed and an added entry of the same contents into
// moves.
void FindMoves(Comparison* comparison) {
  std::vector<MoveCandidate> removed, added;
  for (uint32_t i = 0; i < comparison->differences.size(); i++) {
    const Difference& difference = comparison->differences[i];
    if (difference.change == Change::kRemoved) {
      const StoredEntry& entry = EntryAt(comparison->oldEntries, difference.oldEntry);
      if (entry.hasDigest) removed.push_back({i, &entry});
    } else if (difference.change == Change::kAdded) {
      const StoredEntry& entry = EntryAt(comparison->newEntries, difference.newEntry);
      if (entry.hasDigest) added.push_back({i, &entry});
    }
  }
  if (removed.empty() || added.empty()) return;
  auto byContents = [](const MoveCandidate& x, const MoveCandidate& y) { return ByContents(x, y); };
  std::sort(removed.begin(), removed.end(), byContents);
  std::sort(added.begin(), added.end(), byContents);

  std::vector<bool> dropped(comparison->differences.size(), false);
  size_t r = 0, a = 0;
  while (r < removed.size() && a < added.size()) {
    if (ByContents(removed[r], added[a])) {
      r++;
    } else if (ByContents(added[a], removed[r])) {
      a++;
    } else {
      size_t rEnd = r, aEnd = a;
      while (rEnd < removed.size() && SameContents(removed[rEnd], removed[r])) rEnd++;
      while (aEnd < added.size() && SameContents(added[aEnd], added[a])) aEnd++;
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

// Puts the differences in key order: the old key for removed and moved
// entries, the new key for the others.
void SortDifferences(Comparison* comparison) {
  std::vector<Difference>& differences = comparison->differences;
  const KeyRules& rules = comparison->rules;
  std::vector<Key> keys;
  keys.reserve(differences.size());
  for (const Difference& difference : differences) {
    bool old = difference.change == Change::kRemoved || difference.change == Change::kMoved;
    keys.push_back(old ? KeyOf(EntryAt(comparison->oldEntries, difference.oldEntry), kOld, rules)
                       : KeyOf(EntryAt(comparison->newEntries, difference.newEntry), kNew, rules));
  }
  std::vector<uint32_t> order(differences.size());
  for (uint32_t i = 0; i < order.size(); i++) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&keys, &rules](uint32_t a, uint32_t b) {
    return CompareKeys(keys[a], keys[b], rules) < 0;
  });
  std::vector<Difference> sorted;
  sorted.reserve(differences.size());
  for (uint32_t i : order) sorted.push_back(differences[i]);
  differences.swap(sorted);
}

}  // namespace

bool CompareReports(FILE* oldFile, const char* oldName, FILE* newFile, const char* newName,
                    const std::string* roots, Comparison* comparison, std::string* error) {
  ReportBuild oldBuild = ReportBuild::kLinux, newBuild = ReportBuild::kLinux;
  if (!ReadReportHeader(oldFile, oldName, &oldBuild, error) ||
      !ReadReportHeader(newFile, newName, &newBuild, error)) {
    return false;
  }
  comparison->rules =
      MakeKeyRules(oldBuild == ReportBuild::kWindows, newBuild == ReportBuild::kWindows, roots);
  const KeyRules& rules = comparison->rules;
  comparison->oldEntries.side = kOld;
  comparison->newEntries.side = kNew;

  // The old report is kept whole, each key once.
  Inventory& oldEntries = comparison->oldEntries;
  bool read = ReadKeyedEntries(
      oldFile, oldName, oldBuild, kOld, comparison,
      [&](const ReportEntry& entry, const Key& key, uint64_t hash) {
        if (FindEntry(oldEntries, key, hash, rules) == kNoEntry) {
          AddEntry(&oldEntries, entry, hash);
        }
      },
      error);
  if (!read) return false;

  // The new report's entries are matched as they are read; only those that
  // differ are kept.
  std::vector<bool> matched(oldEntries.count, false);
  Inventory& newEntries = comparison->newEntries;
  std::vector<Difference>& differences = comparison->differences;
  read = ReadKeyedEntries(
      newFile, newName, newBuild, kNew, comparison,
      [&](const ReportEntry& entry, const Key& key, uint64_t hash) {
        uint32_t old = FindEntry(oldEntries, key, hash, rules);
        if (old != kNoEntry) {
          if (matched[old]) return;  // listed again
          matched[old] = true;
          uint32_t fields = DifferingFields(EntryAt(oldEntries, old), entry);
          if (fields == 0) {
            comparison->unchanged++;
          } else {
            uint32_t now = AddEntry(&newEntries, entry, hash);
            differences.push_back({Change::kChanged, old, now, fields});
          }
          return;
        }
        if (FindEntry(newEntries, key, hash, rules) != kNoEntry) return;  // listed again
        differences.push_back({Change::kAdded, kNoEntry, AddEntry(&newEntries, entry, hash), 0});
      },
      error);
  if (!read) return false;

  for (uint32_t i = 0; i < oldEntries.count; i++) {
    if (!matched[i]) differences.push_back({Change::kRemoved, i, kNoEntry, 0});
  }
  FindMoves(comparison);
  for (const Difference& difference : differences) {
    switch (difference.change) {
      case Change::kAdded: comparison->added++; break;
      case Change::kRemoved: comparison->removed++; break;
      case Change::kChanged: comparison->changed++; break;
      case Change::kMoved: comparison->moved++; break;
    }
  }
  SortDifferences(comparison);
  return true;
}
