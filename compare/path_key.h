// Which entries of two reports are the same entry: a path's key, the part
// of its path that is matched, and the order of keys.
//
// A key is the full path, or with roots given the path under its report's
// root.  Keys are compared as Windows compares paths when either report
// comes from the Windows build: without regard to letter case (the letters
// of code page 1252, the only ones such a report holds), and with '\' a
// separator like '/' in that build's paths.  Otherwise byte for byte.
#ifndef FILETALLY_COMPARE_PATH_KEY_H_
#define FILETALLY_COMPARE_PATH_KEY_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum Side { kOld = 0, kNew = 1 };

// The secret key of the hash of keys (HashKey, HashBytes), chosen at
// random for each run: paths are chosen by whoever may name files in an
// inventoried tree, and without a secret they could be chosen to fall on
// one slot of an index, which would make a comparison take a time that
// grows with the square of their number.
struct HashSecret {
  uint64_t k0;
  uint64_t k1;
};

// How the keys of two reports are taken and compared; made by
// MakeKeyRules, and not changed after.  Invariants: foldCase is
// windowsPaths[kOld] || windowsPaths[kNew] (a key of a Windows report is
// folded, and so is every key it is compared with); rootUnits[side] is
// empty unless hasRoots, and otherwise holds side's root as the units its
// keys are compared in (under windowsPaths[side] and foldCase), without a
// separator at its end; a key made under one KeyRules is compared and
// hashed under that one only.
struct KeyRules {
  HashSecret secret;
  bool foldCase;                       // either report is from the Windows build
  bool windowsPaths[2];                // per side: that report is from the Windows build
  bool hasRoots;                       // keys are taken under roots
  std::vector<uint32_t> rootUnits[2];  // each root as compared, no separator at its end
};

// The rules for two reports, the first from the Windows build when
// oldWindows is set, the second when newWindows is; with roots (UTF-8, as
// the reports show them) when roots is not null; hashed under secret.
KeyRules MakeKeyRules(bool oldWindows, bool newWindows, const std::string roots[2],
                      HashSecret secret);

// A key: the bytes of head followed by those of tail (a kept entry holds
// its directory apart from its name, and a key may begin in either), and
// the side whose path it is part of.  Where head ends makes no difference
// to what the key is.
struct Key {
  std::string_view head;
  std::string_view tail;
  Side side;
};

// The key of a path of side's report, all of it in head.  False when the
// rules have roots and the path is not that side's root or below it.
bool KeyOfPath(std::string_view path, Side side, const KeyRules& rules, Key* key);

// A hash of the key whose bytes are text, from side's report; equal keys
// have equal hashes.
uint64_t HashKey(std::string_view text, Side side, const KeyRules& rules);

// A hash of bytes, under the rules' secret.
uint64_t HashBytes(std::string_view bytes, const KeyRules& rules);

// Whether a path of side's report is a bare name: it has no separator.
bool IsBareName(std::string_view path, Side side, const KeyRules& rules);

// Where a path of side's report is split into its directory, up to and
// with the last separator, and its name: the length of the directory.
size_t DirectoryLength(std::string_view path, Side side, const KeyRules& rules);

// Whether two keys are the same (CompareKeys gives 0), in fewer steps.
bool SameKey(const Key& a, const Key& b, const KeyRules& rules);

// Compares two keys: negative, 0 or positive as a comes before, is the same
// as, or comes after b.  The order is that of a walk that lists each
// directory's entries by name: a separator comes before any other
// character, so a directory's entries follow it directly.
int CompareKeys(const Key& a, const Key& b, const KeyRules& rules);

// Whether key starts with the units of prefix.
bool KeyStartsWith(const Key& key, const Key& prefix, const KeyRules& rules);

// The last name in a key (all of it when it has no separator).
Key BaseNameOf(const Key& key, const KeyRules& rules);

#endif  // FILETALLY_COMPARE_PATH_KEY_H_
