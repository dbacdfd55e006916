// What changed between two reports: their entries matched by key
// (path_key.h) and each difference classed.
//
// - added, removed: a key in one report only;
// - changed: a key in both, with a field that differs: the size, the
//   creation time, the last write time, a version string, the MD5 digest
//   (the last access time is not compared: reading a file changes it);
// - moved: a removed and an added entry with the same digest and size,
//   paired one to one: first those of the same name, then the rest in key
//   order.  Entries without a digest (directories, unreadable files) are
//   never moved.
// Every other entry found in both is unchanged.  A path that a report lists
// more than once (a directory is listed by its name in its parent, as its
// own ".", and as ".." of each subdirectory) is one entry: its first row
// counts.
#ifndef FILETALLY_COMPARE_COMPARISON_H_
#define FILETALLY_COMPARE_COMPARISON_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "compare/big_blocks.h"
#include "compare/inventory.h"
#include "compare/path_key.h"

enum class Change { kAdded, kRemoved, kChanged, kMoved };

// The fields a changed entry names, as bits, in the order they are named.
constexpr uint32_t kSizeDiffers = 1u << 0;
constexpr uint32_t kCreatedDiffers = 1u << 1;
constexpr uint32_t kWrittenDiffers = 1u << 2;
constexpr uint32_t VersionDiffers(int k) { return 1u << (3 + k); }
constexpr uint32_t kDigestDiffers = 1u << (3 + kVersionFieldCount);

struct Difference {
  Change change;
  uint32_t oldEntry;  // in Comparison::oldEntries; kNoEntry when added
  uint32_t newEntry;  // in Comparison::newEntries; kNoEntry when removed
  uint32_t fields;    // when changed: the fields that differ
};

struct Comparison {
  KeyRules rules;
  // Every entry of the old report (under its root); of the new one only
  // those that differ from the old one's.
  Inventory oldEntries;
  Inventory newEntries;
  // In key order: the old key for removed and moved entries, the new key
  // for the others.
  std::vector<Difference, BigAllocator<Difference>> differences;
  uint64_t added = 0, removed = 0, changed = 0, moved = 0, unchanged = 0;
  uint64_t outside[2] = {0, 0};  // entries outside each report's root
};

// Compares the report in oldFile with the one in newFile (named oldName and
// newName in messages), matched under roots (UTF-8, old then new) when
// roots is not null, keys hashed under secret.  False when either is not a
// report as either build writes it, or can't be read: *error then says why
// (see report_reader.h).
bool CompareReports(FILE* oldFile, const char* oldName, FILE* newFile, const char* newName,
                    const std::string* roots, HashSecret secret, Comparison* comparison,
                    std::string* error);

#endif  // FILETALLY_COMPARE_COMPARISON_H_
