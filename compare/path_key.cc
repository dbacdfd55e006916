#include "compare/path_key.h"

#include <algorithm>
#include <cstring>

namespace {

// A key is compared as a run of units: a separator is 0 (lowest), any
// other character one more than its code.  Without folding the characters
// are bytes.  With case folded a letter is its lower case, and a two-byte
// UTF-8 sequence is its code point (code page 1252 has no character past
// U+2122, and its letters with a case lie below U+0180); any other byte of
// 0x80 or more is a character of its own, above every code point.
constexpr uint32_t kSeparatorUnit = 0;
constexpr uint32_t kByteUnit = 0x200000;

constexpr uint32_t LowerCase(uint32_t code) {
  if (code >= 'A' && code <= 'Z') return code + 32;
  if (code >= 0xC0 && code <= 0xDE && code != 0xD7) return code + 32;    // À to Þ, not ×
  if (code == 0x152 || code == 0x160 || code == 0x17D) return code + 1;  // Œ Š Ž
  if (code == 0x178) return 0xFF;                                        // Ÿ
  return code;
}

constexpr bool IsSeparator(char c, bool windowsPath) {
  return c == '/' || (windowsPath && c == '\\');
}

// The bytes of a key by their place in it, head then tail.
struct KeyBytes {
  std::string_view head;
  std::string_view tail;
  size_t size() const { return head.size() + tail.size(); }
  char operator[](size_t i) const { return i < head.size() ? head[i] : tail[i - head.size()]; }
};

// The unit at text[*at], and *at moved past it.
template <typename Text>
constexpr uint32_t NextUnit(const Text& text, size_t* at, bool windowsPath, bool fold) {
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

// The unit NextUnit gives each ASCII byte with case folded, by whether the
// path is of the Windows build: what HashKey takes eight at a time.  Each
// fits in a byte ('\x7F' is the highest, 0x80).
struct AsciiUnitTable {
  uint8_t unit[2][128] = {};
  constexpr AsciiUnitTable() {
    for (int windowsPath = 0; windowsPath < 2; windowsPath++) {
      for (int byte = 0; byte < 128; byte++) {
        const char text[1] = {static_cast<char>(byte)};
        size_t at = 0;
        unit[windowsPath][byte] =
            static_cast<uint8_t>(NextUnit(std::string_view(text, 1), &at, windowsPath != 0, true));
      }
    }
  }
};
constexpr AsciiUnitTable kAsciiUnits;

// SipHash-1-3 (one round for each word, three at the end), keyed by the
// run's secret.
struct SipState {
  uint64_t v0, v1, v2, v3;
};

uint64_t RotateLeft(uint64_t x, int bits) { return (x << bits) | (x >> (64 - bits)); }

void SipRound(SipState* s) {
  s->v0 += s->v1;
  s->v1 = RotateLeft(s->v1, 13) ^ s->v0;
  s->v0 = RotateLeft(s->v0, 32);
  s->v2 += s->v3;
  s->v3 = RotateLeft(s->v3, 16) ^ s->v2;
  s->v0 += s->v3;
  s->v3 = RotateLeft(s->v3, 21) ^ s->v0;
  s->v2 += s->v1;
  s->v1 = RotateLeft(s->v1, 17) ^ s->v2;
  s->v2 = RotateLeft(s->v2, 32);
}

SipState StartSip(HashSecret secret) {
  return {secret.k0 ^ 0x736f6d6570736575u, secret.k1 ^ 0x646f72616e646f6du,
          secret.k0 ^ 0x6c7967656e657261u, secret.k1 ^ 0x7465646279746573u};
}

void AddSipWord(SipState* s, uint64_t word) {
  s->v3 ^= word;
  SipRound(s);
  s->v0 ^= word;
}

uint64_t EndSip(SipState* s) {
  s->v2 ^= 0xff;
  SipRound(s);
  SipRound(s);
  SipRound(s);
  return s->v0 ^ s->v1 ^ s->v2 ^ s->v3;
}

// How many of the first count bytes of x and y are the same.
size_t SameBytes(const char* x, const char* y, size_t count) {
  if (x == y) return count;
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    uint64_t wordX = 0, wordY = 0;
    memcpy(&wordX, x + i, 8);
    memcpy(&wordY, y + i, 8);
    if (wordX != wordY) break;
  }
  while (i < count && x[i] == y[i]) i++;
  return i;
}

// How many leading bytes the keys a and b have in common.
size_t CommonBytes(const Key& a, const Key& b) {
  const std::string_view piecesA[2] = {a.head, a.tail}, piecesB[2] = {b.head, b.tail};
  size_t pieceA = 0, pieceB = 0, atA = 0, atB = 0, common = 0;
  for (;;) {
    while (pieceA < 2 && atA == piecesA[pieceA].size()) {
      pieceA++;
      atA = 0;
    }
    while (pieceB < 2 && atB == piecesB[pieceB].size()) {
      pieceB++;
      atB = 0;
    }
    if (pieceA == 2 || pieceB == 2) return common;
    size_t count = std::min(piecesA[pieceA].size() - atA, piecesB[pieceB].size() - atB);
    size_t same = SameBytes(piecesA[pieceA].data() + atA, piecesB[pieceB].data() + atB, count);
    common += same;
    if (same < count) return common;
    atA += count;
    atB += count;
  }
}

// How many leading bytes of a and b are the same units, whole, as far as
// it can be told from their bytes alone: 0 when their sides read the bytes
// by other rules.
size_t SameUnitsBytes(const Key& a, const Key& b, const KeyRules& rules) {
  if (rules.windowsPaths[a.side] != rules.windowsPaths[b.side]) return 0;
  // The same bytes are the same units under the same rules, up to the unit
  // that holds the first byte that differs.  A byte of 0xC2 to 0xDF is
  // never the second of a unit, so that unit starts there when such a byte
  // comes just before.
  size_t common = CommonBytes(a, b);
  if (rules.foldCase && common > 0) {
    auto before = static_cast<uint8_t>(KeyBytes{a.head, a.tail}[common - 1]);
    if (before >= 0xC2 && before <= 0xDF) common--;
  }
  return common;
}

}  // namespace

KeyRules MakeKeyRules(bool oldWindows, bool newWindows, const std::string roots[2],
                      HashSecret secret) {
  KeyRules rules{secret, oldWindows || newWindows, {oldWindows, newWindows}, roots != nullptr, {}};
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
  key->tail = std::string_view();
  if (!rules.hasRoots) {
    key->head = path;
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
  key->head = path.substr(at);
  return true;
}

uint64_t HashKey(std::string_view text, Side side, const KeyRules& rules) {
  // Without folding, keys are the same when their bytes are.
  if (!rules.foldCase) return HashBytes(text, rules);
  // Over the units: eight at a time where eight bytes in a row are ASCII
  // (each its own unit, NextUnit's through kAsciiUnits), one at a time
  // elsewhere.  Keys that are the same
  // have units of the same lengths in bytes (an ASCII unit is one byte, a
  // two-byte character's unit is past ASCII, a separator is one byte), so
  // they take the same steps.
  SipState state = StartSip(rules.secret);
  bool windowsPath = rules.windowsPaths[side];
  uint64_t words = 0;
  for (size_t at = 0; at < text.size(); words++) {
    // Eight bytes are all ASCII when their word has no top bit set; fewer
    // than eight left count as not.
    constexpr uint64_t kHighBits = 0x8080808080808080u;
    uint64_t word = kHighBits;
    if (at + 8 <= text.size()) memcpy(&word, text.data() + at, 8);
    if ((word & kHighBits) == 0) {
      const uint8_t* units = kAsciiUnits.unit[windowsPath ? 1 : 0];
      word = 0;
      for (size_t i = 0; i < 8; i++) {
        word |= uint64_t{units[static_cast<uint8_t>(text[at + i])]} << (8 * i);
      }
      at += 8;
    } else {
      // Past ASCII a unit is a word of its own, marked by its top bit.
      word = (uint64_t{1} << 63) | NextUnit(text, &at, windowsPath, true);
    }
    AddSipWord(&state, word);
  }
  AddSipWord(&state, words);
  return EndSip(&state);
}

uint64_t HashBytes(std::string_view bytes, const KeyRules& rules) {
  SipState state = StartSip(rules.secret);
  size_t at = 0;
  for (; at + 8 <= bytes.size(); at += 8) {
    uint64_t word = 0;
    memcpy(&word, bytes.data() + at, 8);
    AddSipWord(&state, word);
  }
  // The last bytes, and the length in the top byte.
  uint64_t last = static_cast<uint64_t>(bytes.size()) << 56;
  for (size_t i = 0; at + i < bytes.size(); i++) {
    last |= static_cast<uint64_t>(static_cast<uint8_t>(bytes[at + i])) << (8 * i);
  }
  AddSipWord(&state, last);
  return EndSip(&state);
}

bool IsBareName(std::string_view path, Side side, const KeyRules& rules) {
  // A full path has its first separator near its start: looked for from
  // there.
  size_t separator = rules.windowsPaths[side] ? path.find_first_of("/\\") : path.find('/');
  return separator == std::string_view::npos;
}

size_t DirectoryLength(std::string_view path, Side side, const KeyRules& rules) {
  size_t length = path.size();
  while (length > 0 && !IsSeparator(path[length - 1], rules.windowsPaths[side])) length--;
  return length;
}

bool SameKey(const Key& a, const Key& b, const KeyRules& rules) {
  if (!rules.foldCase) {
    size_t size = a.head.size() + a.tail.size();
    return size == b.head.size() + b.tail.size() && CommonBytes(a, b) == size;
  }
  return CompareKeys(a, b, rules) == 0;
}

int CompareKeys(const Key& a, const Key& b, const KeyRules& rules) {
  bool windowsA = rules.windowsPaths[a.side], windowsB = rules.windowsPaths[b.side];
  bool fold = rules.foldCase;
  const KeyBytes bytesA{a.head, a.tail}, bytesB{b.head, b.tail};
  size_t atA = SameUnitsBytes(a, b, rules), atB = atA;
  while (atA < bytesA.size() && atB < bytesB.size()) {
    uint32_t unitA = NextUnit(bytesA, &atA, windowsA, fold);
    uint32_t unitB = NextUnit(bytesB, &atB, windowsB, fold);
    if (unitA != unitB) return unitA < unitB ? -1 : 1;
  }
  bool restA = atA < bytesA.size(), restB = atB < bytesB.size();
  return restA == restB ? 0 : restA ? 1 : -1;
}

bool KeyStartsWith(const Key& key, const Key& prefix, const KeyRules& rules) {
  bool windowsKey = rules.windowsPaths[key.side], windowsPrefix = rules.windowsPaths[prefix.side];
  const KeyBytes bytesKey{key.head, key.tail}, bytesPrefix{prefix.head, prefix.tail};
  size_t atKey = SameUnitsBytes(key, prefix, rules), atPrefix = atKey;
  while (atPrefix < bytesPrefix.size()) {
    if (atKey == bytesKey.size() ||
        NextUnit(bytesKey, &atKey, windowsKey, rules.foldCase) !=
            NextUnit(bytesPrefix, &atPrefix, windowsPrefix, rules.foldCase)) {
      return false;
    }
  }
  return true;
}

Key BaseNameOf(const Key& key, const KeyRules& rules) {
  bool windowsPath = rules.windowsPaths[key.side];
  size_t at = key.tail.size();
  while (at > 0 && !IsSeparator(key.tail[at - 1], windowsPath)) at--;
  if (at > 0) return Key{key.tail.substr(at), std::string_view(), key.side};
  at = key.head.size();
  while (at > 0 && !IsSeparator(key.head[at - 1], windowsPath)) at--;
  return Key{key.head.substr(at), key.tail, key.side};
}
