#include "compare/roots_hint.h"

#include <map>
#include <utility>
#include <vector>

namespace {

// At most this many moves, spread over all of them, decide the roots.
constexpr size_t kMovesLookedAt = 1000;

// Where each name of path starts (after its separator, 0 for the first).
std::vector<size_t> NameStarts(std::string_view path, Side side, const KeyRules& rules) {
  std::vector<size_t> starts = {0};
  for (size_t length = DirectoryLength(path, side, rules); length > 0;
       length = DirectoryLength(path.substr(0, length - 1), side, rules)) {
    starts.insert(starts.begin() + 1, length);
  }
  return starts;
}

// Name i of path, whose names start at starts.
std::string_view NameAt(std::string_view path, const std::vector<size_t>& starts, size_t i) {
  size_t end = i + 1 < starts.size() ? starts[i + 1] - 1 : path.size();
  return path.substr(starts[i], end - starts[i]);
}

// The roots of one move: its paths without the names they end in alike.
// False when they don't end in the same name, or one path is all names in
// common.
bool RootsOfMove(const std::string& oldPath, const std::string& newPath, const KeyRules& rules,
                 std::pair<std::string, std::string>* roots) {
  std::vector<size_t> oldStarts = NameStarts(oldPath, kOld, rules);
  std::vector<size_t> newStarts = NameStarts(newPath, kNew, rules);
  size_t o = oldStarts.size(), n = newStarts.size(), common = 0;
  while (o > 1 && n > 1) {
    Key oldName{NameAt(oldPath, oldStarts, o - 1), {}, kOld};
    Key newName{NameAt(newPath, newStarts, n - 1), {}, kNew};
    if (CompareKeys(oldName, newName, rules) != 0) break;
    o--;
    n--;
    common++;
  }
  if (common == 0) return false;
  // Each root ends before the separator of its first name in common; a
  // root that is the top directory ("/", "C:\") keeps that separator.
  roots->first = oldPath.substr(0, oldStarts[o] - (o == 1 ? 0 : 1));
  roots->second = newPath.substr(0, newStarts[n] - (n == 1 ? 0 : 1));
  return true;
}

}  // namespace

bool SuggestRoots(const Comparison& comparison, std::string roots[2]) {
  if (comparison.rules.hasRoots || comparison.moved == 0) return false;
  uint64_t matched =
      comparison.unchanged + comparison.changed + comparison.unreadable + comparison.readableAgain;
  if (matched * 10 >= comparison.moved) return false;
  const Inventory& olds = comparison.oldEntries;
  uint64_t identified = 0;  // old entries whose digest tells their file
  for (uint32_t i = 0; i < olds.count; i++) {
    const StoredEntry& entry = EntryAt(olds, i);
    identified += entry.hasDigest && entry.size > 0 ? 1 : 0;
  }
  if (comparison.moved * 2 <= identified) return false;

  std::map<std::pair<std::string, std::string>, size_t> votes;
  uint64_t step = comparison.moved > kMovesLookedAt ? comparison.moved / kMovesLookedAt : 1;
  uint64_t seen = 0;  // moves so far
  for (const Difference& move : comparison.differences) {
    if (move.change != Change::kMoved || seen++ % step != 0) continue;
    std::pair<std::string, std::string> pair;
    if (RootsOfMove(PathText(olds, EntryAt(olds, move.oldEntry)),
                    PathText(comparison.newEntries, EntryAt(comparison.newEntries, move.newEntry)),
                    comparison.rules, &pair)) {
      votes[pair]++;
    }
  }
  const std::pair<const std::pair<std::string, std::string>, size_t>* best = nullptr;
  for (const auto& vote : votes) {
    if (best == nullptr || vote.second > best->second) best = &vote;
  }
  if (best == nullptr) return false;
  roots[0] = best->first.first;
  roots[1] = best->first.second;
  return true;
}
