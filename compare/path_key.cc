#include "compare/path_key.h"

#include <functional>

namespace {

// A key is compared as a run of units: a separator is 0 (lowest), any
// other character one more than its code.  Without folding the characters
// are bytes.  With case folded a letter is its lower case, and a two-byte
// UTF-8 sequence is its code point (code page 1252 has no character past
// U+2122, and its letters with a case lie below U+0180); any other byte of
// 0x80 or more is a character of its own, above every code point.
constexpr uint32_t kSeparatorUnit = 0;
constexpr uint32_t kByteUnit = 0x200000;

uint32_t LowerCase(uint32_t code) {
  if (code >= 'A' && code <= 'Z') return code + 32;
  if (code >= 0xC0 && code <= 0xDE && code != 0xD7) return code + 32;    // À to Þ, not ×
  if (code == 0x152 || code == 0x160 || code == 0x17D) return code + 1;  // Œ Š Ž
  if (code == 0x178) return 0xFF;                                        // Ÿ
  return code;
}

bool IsSeparator(char c, bool windowsPath) { return c == '/' || (windowsPath && c == '\\'); }

// The unit at text[*at], and *at moved past it.
uint32_t NextUnit(std::string_view text, size_t* at, bool windowsPath, bool fold) {
  uint8_t byte = static_cast<uint8_t>(text[*at]);
  (*at)++;
  if (IsSeparator(static_cast<char>(byte), windowsPath)) return kSeparatorUnit;
  if (!fold) return byte + 1u;
  if (byte < 0x80) return LowerCase(byte) + 1;
  if (byte >= 0xC2 && byte <= 0xDF && *at < text.size() &&
      (static_cast<uint8_t>(text[*at]) & 0xC0) == 0x80) {
    uint32_t code = ((byte & 0x1Fu) << 6) | (static_cast<uint8_t>(text[*at]) & 0x3Fu);
    (*at)++;
    return LowerCase(code) + 1;
  }
  return (kByteUnit | byte) + 1;
}

}  // namespace

KeyRules MakeKeyRules(bool oldWindows, bool newWindows, const std::string roots[2]) {
  KeyRules rules{oldWindows || newWindows, {oldWindows, newWindows}, roots != nullptr, {}};
  if (!rules.hasRoots) return rules;
  for (int side = 0; side < 2; side++) {
    std::string_view root = roots[side];
    std::vector<uint32_t>& units = rules.rootUnits[side];
    for (size_t at = 0; at < root.size();) {
      units.push_back(NextUnit(root, &at, rules.windowsPaths[side], rules.foldCase));
    }
    while (!units.empty() && units.back() == kSeparatorUnit) units.pop_back();
  }
  return rules;
}

bool KeyOfPath(std::string_view path, Side side, const KeyRules& rules, Key* key) {
  key->side = side;
  if (!rules.hasRoots) {
    key->text = path;
    return true;
  }
  bool windowsPath = rules.windowsPaths[side];
  size_t at = 0;
  for (uint32_t unit : rules.rootUnits[side]) {
    if (at == path.size() || NextUnit(path, &at, windowsPath, rules.foldCase) != unit) {
      return false;
    }
  }
  if (at < path.size() && !IsSeparator(path[at], windowsPath))
    return false;  // "/a" is no root of "/ab"
  if (at < path.size()) at++;
  key->text = path.substr(at);
  return true;
}

uint64_t HashKey(const Key& key, const KeyRules& rules) {
  // Without folding, keys are the same when their bytes are.
  if (!rules.foldCase) return std::hash<std::string_view>()(key.text);
  // FNV-1a over the units, mixed, so that the low bits, which pick a slot,
  // depend on every unit.
  uint64_t hash = 0xcbf29ce484222325u;
  bool windowsPath = rules.windowsPaths[key.side];
  for (size_t at = 0; at < key.text.size();) {
    hash ^= NextUnit(key.text, &at, windowsPath, true);
    hash *= 0x100000001b3u;
  }
  hash ^= hash >> 33;
  hash *= 0xff51afd7ed558ccdu;
  hash ^= hash >> 33;
  return hash;
}

bool SameKey(const Key& a, const Key& b, const KeyRules& rules) {
  if (!rules.foldCase) return a.text == b.text;
  return CompareKeys(a, b, rules) == 0;
}

int CompareKeys(const Key& a, const Key& b, const KeyRules& rules) {
  if (!rules.foldCase) {
    // Units are the bytes, '/' below them all: only the first byte that
    // differs counts.
    size_t length = a.text.size() < b.text.size() ? a.text.size() : b.text.size();
    size_t i = 0;
    while (i < length && a.text[i] == b.text[i]) i++;
    if (i == length) {
      if (a.text.size() == b.text.size()) return 0;
      return a.text.size() < b.text.size() ? -1 : 1;
    }
    size_t at = i;
    uint32_t unitA = NextUnit(a.text, &at, false, false);
    at = i;
    uint32_t unitB = NextUnit(b.text, &at, false, false);
    return unitA < unitB ? -1 : 1;
  }
  size_t atA = 0, atB = 0;
  bool windowsA = rules.windowsPaths[a.side], windowsB = rules.windowsPaths[b.side];
  while (atA < a.text.size() && atB < b.text.size()) {
    uint32_t unitA = NextUnit(a.text, &atA, windowsA, true);
    uint32_t unitB = NextUnit(b.text, &atB, windowsB, true);
    if (unitA != unitB) return unitA < unitB ? -1 : 1;
  }
  bool restA = atA < a.text.size(), restB = atB < b.text.size();
  return restA == restB ? 0 : restA ? 1 : -1;
}

Key BaseNameOf(const Key& key, const KeyRules& rules) {
  size_t at = key.text.size();
  while (at > 0 && !IsSeparator(key.text[at - 1], rules.windowsPaths[key.side])) at--;
  return Key{key.text.substr(at), key.side};
}
