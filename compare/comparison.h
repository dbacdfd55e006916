// What changed between two reports: their entries matched by key
// (path_key.h) and each difference classed.
//
// - added, removed: a key in one report only;
// - changed: a key in both, with a field that differs: the size, the
//   creation time, the last write time, a version string, the MD5 digest
//   (the last access time is not compared: reading a file changes it);
// - unreadable: a key in both whose old row has a digest and whose new row
//   has none, both of a size above 0 (so neither is a directory): the file
//   could not be read this time, which says nothing of its contents, so
//   the digest does not count as changed, nor do the version strings
//   unless the row without a digest has some; "readable again" the other
//   way round;
// - moved: a removed and an added entry with the same digest and size,
//   paired one to one: first those of the same name, then the rest in key
//   order.  Entries whose digest says nothing of which file they are are
//   never moved: those without one (directories, unreadable files) and
//   empty files.
// Every other entry found in both is unchanged.  A path that a report lists
// more than once (a directory is listed by its name in its parent, as its
// own ".", and as ".." of each subdirectory) is one entry: its first row
// counts.  A row without a full path (a bare name: the main program shows
// one where it could not resolve the path) is not comparable: it is never
// matched, kept apart row by row.
//
// The fields ignored (FieldsNamed) are left out of the comparison: an entry
// that differs in those only is unchanged.
#ifndef FILETALLY_COMPARE_COMPARISON_H_
#define FILETALLY_COMPARE_COMPARISON_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "compare/inventory.h"
#include "compare/path_key.h"

enum class Change { kAdded, kRemoved, kChanged, kMoved, kUnreadable, kReadableAgain };

// The fields a changed entry names, as bits, in the order they are named.
constexpr uint32_t kSizeDiffers = 1u << 0;
constexpr uint32_t kCreatedDiffers = 1u << 1;
constexpr uint32_t kWrittenDiffers = 1u << 2;
constexpr uint32_t VersionDiffers(int k) { return 1u << (3 + k); }
constexpr uint32_t kDigestDiffers = 1u << (3 + kVersionFieldCount);
constexpr uint32_t kVersionsDiffer = kDigestDiffers - VersionDiffers(0);  // all twelve

// The fields that name stands for, as the option that ignores fields takes
// them: "creation", "write", "times" (both), "size", "md5", "versions" (the
// twelve strings), or a version key ("FileVersion", ...).  False for any
// other name.
bool FieldsNamed(std::string_view name, uint32_t* fields);

struct Difference {
  Change change;
  uint32_t oldEntry;  // in Comparison::oldEntries; kNoEntry when added
  uint32_t newEntry;  // in Comparison::newEntries; kNoEntry when removed
  // When changed: the fields that differ (not 0); when unreadable or
  // readable again: those that differ beside the digest (and the version
  // strings, unless the row without a digest has some; maybe 0); else 0.
  uint32_t fields;
};

// A row without a full path, in the report of side, at line.
struct NotComparable {
  Side side;
  long line;
  std::string name;  // UTF-8
};

// The outcome of CompareReports, filled by it alone (when it returns false,
// what it filled is partial and not to be shown).  Invariants: every key in
// oldEntries and newEntries was made under rules; differences holds each
// difference once, in key order (CompareKeys under rules), each naming its
// entries in the inventories (oldEntry in oldEntries unless added, newEntry
// in newEntries unless removed, kNoEntry otherwise); added, removed,
// changed, moved, unreadable and readableAgain count them by class and sum
// to its size; unchanged counts the keys found in both with no difference;
// no field of ignored is named in a difference's fields; notComparable
// holds the rows without a full path, the old report's first, each in file
// order.
struct Comparison {
  KeyRules rules;
  uint32_t ignored = 0;  // the fields left out (FieldsNamed)
  // Every entry of the old report (under its root); of the new one only
  // those that differ from the old one's.
  Inventory oldEntries;
  Inventory newEntries;
  // In key order: the old key for removed and moved entries, the new key
  // for the others.
  std::vector<Difference> differences;
  std::vector<NotComparable> notComparable;
  uint64_t added = 0, removed = 0, changed = 0, moved = 0, unchanged = 0;
  uint64_t unreadable = 0, readableAgain = 0;
  uint64_t outside[2] = {0, 0};  // entries outside each report's root
};

// Compares the report in oldFile with the one in newFile (named oldName and
// newName in messages), matched under roots (UTF-8, old then new) when
// roots is not null, the fields of ignored left out, keys hashed under
// secret.  False when either is not a report as either build writes it,
// or can't be read (*error then says why, see report_reader.h), or when a
// root leaves every row of its report outside ("no entry of old.csv lies
// under /srv/app": a root mistyped, or not written as the report writes
// paths).
bool CompareReports(FILE* oldFile, const char* oldName, FILE* newFile, const char* newName,
                    const std::string* roots, uint32_t ignored, HashSecret secret,
                    Comparison* comparison, std::string* error);

// Whether the reports show a difference: a difference of any class, or a
// row that could not be compared.
bool ShowsDifferences(const Comparison& comparison);

#endif  // FILETALLY_COMPARE_COMPARISON_H_
