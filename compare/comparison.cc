#include "compare/comparison.h"

#include <algorithm>
#include <cstring>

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

// A removed or added entry that may be one half of a move.
struct MoveCandidate {
  uint32_t difference;  // its place in the differences
  const StoredEntry* entry;
  Key key;
};

// Orders candidates by digest, size, name, then key: each group of the same
// contents together, the same names side by side within it.
bool ByContentsAndName(const MoveCandidate& a, const MoveCandidate& b, const KeyRules& rules) {
  int digest = memcmp(a.entry->digest, b.entry->digest, sizeof a.entry->digest);
  if (digest != 0) return digest < 0;
  if (a.entry->size != b.entry->size) return a.entry->size < b.entry->size;
  int name = CompareKeys(BaseNameOf(a.key, rules), BaseNameOf(b.key, rules), rules);
  if (name != 0) return name < 0;
  return CompareKeys(a.key, b.key, rules) < 0;
}

bool SameContents(const MoveCandidate& a, const MoveCandidate& b) {
  return a.entry->size == b.entry->size &&
         memcmp(a.entry->digest, b.entry->digest, sizeof a.entry->digest) == 0;
}

// Pairs the removed entries of one contents with the added ones of the
// same contents, removed[] and added[] in ByContentsAndName order: those of
// the same name first, then the rest in key order.  Each pair becomes a
// move (in the removed entry's difference); the added one's difference is
// marked to be dropped.
void PairMoves(std::vector<MoveCandidate> removed, std::vector<MoveCandidate> added,
               std::vector<Difference>* differences, std::vector<bool>* dropped,
               const KeyRules& rules) {
  auto pair = [&](const MoveCandidate& gone, const MoveCandidate& come) {
    Difference& move = (*differences)[gone.difference];
    move.change = Change::kMoved;
    move.newEntry = (*differences)[come.difference].newEntry;
    (*dropped)[come.difference] = true;
  };
  std::vector<MoveCandidate> restRemoved, restAdded;
  size_t r = 0, a = 0;
  while (r < removed.size() && a < added.size()) {
    int name =
        CompareKeys(BaseNameOf(removed[r].key, rules), BaseNameOf(added[a].key, rules), rules);
    if (name == 0) {
      pair(removed[r++], added[a++]);
    } else if (name < 0) {
      restRemoved.push_back(removed[r++]);
    } else {
      restAdded.push_back(added[a++]);
    }
  }
  restRemoved.insert(restRemoved.end(), removed.begin() + static_cast<ptrdiff_t>(r), removed.end());
  restAdded.insert(restAdded.end(), added.begin() + static_cast<ptrdiff_t>(a), added.end());
  auto byKey = [&rules](const MoveCandidate& x, const MoveCandidate& y) {
    return CompareKeys(x.key, y.key, rules) < 0;
  };
  std::sort(restRemoved.begin(), restRemoved.end(), byKey);
  std::sort(restAdded.begin(), restAdded.end(), byKey);
  for (size_t i = 0; i < restRemoved.size() && i < restAdded.size(); i++) {
    pair(restRemoved[i], restAdded[i]);
  }
}

// Turns the pairs of a removed and an added entry of the same contents into
// moves.
void FindMoves(Comparison* comparison) {
  const KeyRules& rules = comparison->rules;
  std::vector<MoveCandidate> removed, added;
  for (uint32_t i = 0; i < comparison->differences.size(); i++) {
    const Difference& difference = comparison->differences[i];
    if (difference.change == Change::kRemoved) {
      const StoredEntry& entry = EntryAt(comparison->oldEntries, difference.oldEntry);
      if (entry.hasDigest) removed.push_back({i, &entry, KeyOf(entry, kOld, rules)});
    } else if (difference.change == Change::kAdded) {
      const StoredEntry& entry = EntryAt(comparison->newEntries, difference.newEntry);
      if (entry.hasDigest) added.push_back({i, &entry, KeyOf(entry, kNew, rules)});
    }
  }
  if (removed.empty() || added.empty()) return;
  auto order = [&rules](const MoveCandidate& a, const MoveCandidate& b) {
    return ByContentsAndName(a, b, rules);
  };
  std::sort(removed.begin(), removed.end(), order);
  std::sort(added.begin(), added.end(), order);

  std::vector<bool> dropped(comparison->differences.size(), false);
  size_t r = 0, a = 0;
  while (r < removed.size() && a < added.size()) {
    if (!SameContents(removed[r], added[a])) {
      if (order(removed[r], added[a])) {
        r++;
      } else {
        a++;
      }
      continue;
    }
    size_t rEnd = r, aEnd = a;
    while (rEnd < removed.size() && SameContents(removed[rEnd], removed[r])) rEnd++;
    while (aEnd < added.size() && SameContents(added[aEnd], added[a])) aEnd++;
    PairMoves(std::vector<MoveCandidate>(removed.begin() + static_cast<ptrdiff_t>(r),
                                         removed.begin() + static_cast<ptrdiff_t>(rEnd)),
              std::vector<MoveCandidate>(added.begin() + static_cast<ptrdiff_t>(a),
                                         added.begin() + static_cast<ptrdiff_t>(aEnd)),
              &comparison->differences, &dropped, rules);
    r = rEnd;
    a = aEnd;
  }
  size_t kept = 0;
  for (size_t i = 0; i < comparison->differences.size(); i++) {
    if (!dropped[i]) comparison->differences[kept++] = comparison->differences[i];
  }
  comparison->differences.resize(kept);
}

// The key a difference is ordered by.
Key SortKey(const Comparison& comparison, const Difference& difference) {
  if (difference.change == Change::kRemoved || difference.change == Change::kMoved) {
    return KeyOf(EntryAt(comparison.oldEntries, difference.oldEntry), kOld, comparison.rules);
  }
  return KeyOf(EntryAt(comparison.newEntries, difference.newEntry), kNew, comparison.rules);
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
  bool read = ReadReportRows(
      oldFile, oldName, oldBuild,
      [&](const ReportRow& row, std::string* problem) {
        ReportEntry entry{};
        if (!ReadReportEntry(row, &entry, problem)) {
          *problem = Located(oldName, row.line, *problem);
          return false;
        }
        Key key{};
        if (!KeyOfPath(entry.path, kOld, rules, &key)) {
          comparison->outside[kOld]++;
          return true;
        }
        uint64_t hash = HashKey(key, rules);
        if (FindEntry(oldEntries, key, hash, rules) == kNoEntry) {
          AddEntry(&oldEntries, entry, hash);
        }
        return true;
      },
      error);
  if (!read) return false;

  // The new report's entries are matched as they are read; only those that
  // differ are kept.
  std::vector<bool> matched(oldEntries.count, false);
  Inventory& newEntries = comparison->newEntries;
  std::vector<Difference>& differences = comparison->differences;
  read = ReadReportRows(
      newFile, newName, newBuild,
      [&](const ReportRow& row, std::string* problem) {
        ReportEntry entry{};
        if (!ReadReportEntry(row, &entry, problem)) {
          *problem = Located(newName, row.line, *problem);
          return false;
        }
        Key key{};
        if (!KeyOfPath(entry.path, kNew, rules, &key)) {
          comparison->outside[kNew]++;
          return true;
        }
        uint64_t hash = HashKey(key, rules);
        uint32_t old = FindEntry(oldEntries, key, hash, rules);
        if (old != kNoEntry) {
          if (matched[old]) return true;  // listed again
          matched[old] = true;
          uint32_t fields = DifferingFields(EntryAt(oldEntries, old), entry);
          if (fields == 0) {
            comparison->unchanged++;
          } else {
            differences.push_back(
                {Change::kChanged, old, AddEntry(&newEntries, entry, hash), fields});
          }
          return true;
        }
        if (FindEntry(newEntries, key, hash, rules) != kNoEntry) return true;  // listed again
        differences.push_back({Change::kAdded, kNoEntry, AddEntry(&newEntries, entry, hash), 0});
        return true;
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
  std::stable_sort(differences.begin(), differences.end(),
                   [comparison](const Difference& a, const Difference& b) {
                     return CompareKeys(SortKey(*comparison, a), SortKey(*comparison, b),
                                        comparison->rules) < 0;
                   });
  return true;
}
