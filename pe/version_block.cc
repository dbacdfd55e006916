#include "pe/version_block.h"

#include <cstring>

#include "format/code_page.h"
#include "pe/little_endian.h"

// --- The buffer -------------------------------------------------------------

namespace {

const uint8_t kBufferMagic[4] = {'F', 'T', 'V', 'B'};
const uint32_t kBlockPresent = 1;

// A version block, read-only, and the scratch after it in a sealed buffer
// (null where nothing is converted).  A block is in one of two formats,
// told apart by its root's bytes 4 and 5: the wType of the 32-bit format
// (0 or 1), or else the start of the root's key in the 16-bit format, which
// has no wType and ANSI keys and values.  A block we take as sound is then
// read in the same format by the Windows VERSION library, which takes a
// printable byte there for the 16-bit format: a sound block's root key
// starts with 'V'.
struct Block {
  const uint8_t* bytes;
  uint32_t size;
  bool ansi;  // the 16-bit format
  char* scratch;
  // Checking a path for the system's lookup (CheckVersionPath), which
  // compares keys by rules of its own and reads a value's text up to its
  // NUL: a key it might take for the one sought, or a value without a NUL
  // in its node, is damage.
  bool forSystem;
};

Block MakeBlock(const uint8_t* bytes, uint32_t size, char* scratch, bool forSystem) {
  Block block;
  block.bytes = bytes;
  block.size = size;
  block.ansi = size < 6 || Le16(bytes + 4) > 1;
  block.scratch = scratch;
  block.forSystem = forSystem;
  return block;
}

enum class ValueKind {
  kBinary,  // 32-bit format, wType 0: wValueLength bytes
  kText,    // 32-bit format, wType 1: wValueLength UTF-16 units
  kAnsi,    // 16-bit format: wValueLength bytes, text or not
};

// A node of the block; all offsets from the block's start.
struct Node {
  uint32_t start;
  uint32_t end;
  uint32_t keyStart;
  uint32_t keyBytes;  // without the NUL
  ValueKind kind;
  uint32_t valueStart;
  uint32_t valueBytes;  // cut at the node's end
  uint32_t childrenStart;
};

uint32_t Align4(uint64_t offset, uint32_t limit) {
  uint64_t aligned = (offset + 3) & ~uint64_t{3};
  return aligned < limit ? static_cast<uint32_t>(aligned) : limit;
}

// Parses the node at start, which must lie within [start, limit).  False
// when it is damaged: shorter than its header and a NUL key, reaching past
// limit, or with a key that runs to its end.  The header is wLength,
// wValueLength and, in the 32-bit format, wType; the key is UTF-16 or, in
// the 16-bit format, ANSI.
bool ParseNode(const Block& block, uint32_t start, uint32_t limit, Node* node) {
  const uint32_t headerSize = block.ansi ? 4 : 6;
  const uint32_t unit = block.ansi ? 1 : 2;  // bytes of a key character
  if (!InRange(start, uint64_t{start} + headerSize, limit)) return false;
  const uint8_t* header = block.bytes + start;
  uint32_t length = Le16(header);
  if (length < headerSize + unit || !InRange(start, uint64_t{start} + length, limit)) return false;
  node->start = start;
  node->end = start + length;
  uint64_t valueBytes = Le16(header + 2);
  if (block.ansi) {
    node->kind = ValueKind::kAnsi;
  } else if (Le16(header + 4) == 1) {
    node->kind = ValueKind::kText;
    valueBytes *= 2;
  } else {
    node->kind = ValueKind::kBinary;
  }
  node->keyStart = start + headerSize;
  uint32_t at = node->keyStart;
  while (true) {
    if (!InRange(at, uint64_t{at} + unit, node->end)) return false;
    if (block.bytes[at] == 0 && (block.ansi || block.bytes[at + 1] == 0)) break;
    at += unit;
  }
  node->keyBytes = at - node->keyStart;
  node->valueStart = Align4(uint64_t{at} + unit, node->end);
  if (valueBytes > node->end - node->valueStart) valueBytes = node->end - node->valueStart;
  node->valueBytes = static_cast<uint32_t>(valueBytes);
  node->childrenStart = Align4(uint64_t{node->valueStart} + node->valueBytes, node->end);
  return true;
}

// Decodes the code point at units[*at] of a UTF-16 text of count units and
// advances *at; a lone surrogate gives U+FFFD.
uint32_t DecodeUtf16(const uint8_t* units, uint32_t count, uint32_t* at) {
  uint32_t unit = Le16(units + size_t{2} * *at);
  (*at)++;
  if (unit >= 0xD800 && unit <= 0xDBFF && *at < count) {
    uint32_t low = Le16(units + size_t{2} * *at);
    if (low >= 0xDC00 && low <= 0xDFFF) {
      (*at)++;
      return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
  }
  if (unit >= 0xD800 && unit <= 0xDFFF) return 0xFFFD;
  return unit;
}

uint8_t FoldAscii(uint8_t c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<uint8_t>(c - 'A' + 'a') : c;
}

// True when the node's key equals name[0..nameLength) with ASCII letters
// compared without regard to case: a UTF-16 key in its UTF-8 form, an ANSI
// key byte for byte.
bool KeyEquals(const Block& block, const Node& node, const char* name, size_t nameLength) {
  const uint8_t* key = block.bytes + node.keyStart;
  size_t matched = 0;
  if (block.ansi) {
    for (; matched < node.keyBytes; matched++) {
      if (matched == nameLength ||
          FoldAscii(key[matched]) != FoldAscii(static_cast<uint8_t>(name[matched])))
        return false;
    }
    return matched == nameLength;
  }
  uint32_t units = node.keyBytes / 2;
  uint32_t at = 0;
  while (at < units) {
    uint8_t utf8[4];
    uint32_t count = EncodeUtf8(DecodeUtf16(key, units, &at), utf8);
    for (uint32_t i = 0; i < count; i++, matched++) {
      if (matched == nameLength ||
          FoldAscii(utf8[i]) != FoldAscii(static_cast<uint8_t>(name[matched])))
        return false;
    }
  }
  return matched == nameLength;
}

// True when the node's key has as many characters (UTF-16 units, or ANSI
// bytes) as name has bytes, one of them outside ASCII, and the rest equal
// to name's, ASCII letters without regard to case: the system's comparison
// may fold such a character to an ASCII letter.
bool KeyMayEqual(const Block& block, const Node& node, const char* name, size_t nameLength) {
  const uint32_t unit = block.ansi ? 1 : 2;
  if (node.keyBytes / unit != nameLength) return false;
  bool outsideAscii = false;
  for (size_t i = 0; i < nameLength; i++) {
    const uint8_t* key = block.bytes + node.keyStart + i * unit;
    uint32_t character = block.ansi ? key[0] : Le16(key);
    if (character >= 0x80) {
      outsideAscii = true;
    } else if (FoldAscii(static_cast<uint8_t>(character)) !=
               FoldAscii(static_cast<uint8_t>(name[i]))) {
      return false;
    }
  }
  return outsideAscii;
}

// True when the node's value holds a NUL before the node's end: a zero
// UTF-16 unit for a text value of the 32-bit format, a zero byte for the
// others.
bool ValueEndsInNode(const Block& block, const Node& node) {
  for (uint32_t at = node.valueStart; at < node.end; at++) {
    if (block.bytes[at] != 0) continue;
    if (node.kind != ValueKind::kText) return true;
    if ((at - node.valueStart) % 2 == 0 && at + 1 < node.end && block.bytes[at + 1] == 0)
      return true;
  }
  return false;
}

// Finds the first child of parent whose key is name[0..nameLength).
VersionLookup FindChild(const Block& block, const Node& parent, const char* name, size_t nameLength,
                        Node* child) {
  uint32_t at = parent.childrenStart;
  while (parent.end - at >= 2) {
    if (Le16(block.bytes + at) == 0) break;  // a length of 0 ends the list
    if (!ParseNode(block, at, parent.end, child)) return VersionLookup::kBroken;
    if (KeyEquals(block, *child, name, nameLength)) return VersionLookup::kFound;
    if (block.forSystem && KeyMayEqual(block, *child, name, nameLength))
      return VersionLookup::kBroken;
    at = Align4(child->end, parent.end);  // child->end > at: it advances
  }
  return VersionLookup::kMissing;
}

// Writes the value of node to its place in the scratch, as text ending in
// a NUL: a UTF-16 text converted to UTF-8 up to its first NUL, or all the
// bytes of a 16-bit format's value converted from Windows-1252.  Returns
// the value's length: the UTF-8 bytes without the NUL (for the 16-bit
// format, of all its bytes: a text among them ends at its own NUL, as the
// system's lookup gives it).
uint32_t WriteValue(const Block& block, const Node& node, char** text) {
  const uint8_t* value = block.bytes + node.valueStart;
  uint8_t* out =
      reinterpret_cast<uint8_t*>(block.scratch) + 3 * static_cast<uint64_t>(node.valueStart);
  *text = reinterpret_cast<char*>(out);
  if (node.kind == ValueKind::kAnsi) {
    uint32_t written = 0;
    for (uint32_t at = 0; at < node.valueBytes; at++) {
      written += EncodeUtf8(Windows1252Char(value[at]), out + written);
    }
    out[written] = 0;
    return written;
  }
  uint32_t count = node.valueBytes / 2;
  uint32_t written = 0;
  uint32_t at = 0;
  while (at < count && Le16(value + size_t{2} * at) != 0)
    written += EncodeUtf8(DecodeUtf16(value, count, &at), out + written);
  out[written] = 0;
  return written;
}

// Finds the node at subBlock, a path of keys from the root.
VersionLookup FindPath(const Block& block, const char* subBlock, Node* node) {
  if (!ParseNode(block, 0, block.size, node) || !KeyEquals(block, *node, "VS_VERSION_INFO", 15))
    return VersionLookup::kBroken;
  const char* at = subBlock;
  while (true) {
    while (*at == '\\') at++;
    if (*at == '\0') break;
    const char* name = at;
    while (*at != '\\' && *at != '\0') at++;
    Node child;
    VersionLookup found = FindChild(block, *node, name, static_cast<size_t>(at - name), &child);
    if (found != VersionLookup::kFound) return found;
    *node = child;
  }
  if (block.forSystem && !ValueEndsInNode(block, *node)) return VersionLookup::kBroken;
  return VersionLookup::kFound;
}

}  // namespace

uint32_t VersionBufferSize(uint32_t blockLength) {
  return kVersionBufferHeader + 4 * blockLength + 4;
}

uint8_t* VersionBufferBlock(void* buffer) {
  return static_cast<uint8_t*>(buffer) + kVersionBufferHeader;
}

uint32_t VersionBufferBlockLength(const void* buffer) {
  return Le32(static_cast<const uint8_t*>(buffer) + 4);
}

void SealVersionBuffer(void* buffer, uint32_t blockLength) {
  uint8_t* bytes = static_cast<uint8_t*>(buffer);
  memcpy(bytes, kBufferMagic, 4);
  PutLe32(bytes + 4, blockLength);
  PutLe32(bytes + 8, kBlockPresent);
  PutLe32(bytes + 12, 0);
  memset(bytes + kVersionBufferHeader + blockLength, 0, 3 * static_cast<size_t>(blockLength) + 4);
}

void ClearVersionBuffer(void* buffer, uint32_t bufferSize) {
  if (bufferSize < kVersionBufferHeader) return;
  uint8_t* bytes = static_cast<uint8_t*>(buffer);
  memcpy(bytes, kBufferMagic, 4);
  PutLe32(bytes + 4, 0);
  PutLe32(bytes + 8, 0);
  PutLe32(bytes + 12, 0);
}

VersionLookup QueryVersionBuffer(void* buffer, const char* subBlock, const char** value,
                                 uint32_t* length) {
  if (buffer == nullptr || subBlock == nullptr) return VersionLookup::kBroken;
  uint8_t* bytes = static_cast<uint8_t*>(buffer);
  if (memcmp(bytes, kBufferMagic, 4) != 0 || Le32(bytes + 8) != kBlockPresent ||
      Le32(bytes + 4) > 0xFFFF)
    return VersionLookup::kBroken;
  uint32_t size = Le32(bytes + 4);
  Block block = MakeBlock(bytes + kVersionBufferHeader, size,
                          reinterpret_cast<char*>(bytes + kVersionBufferHeader) + size, false);
  Node node;
  VersionLookup found = FindPath(block, subBlock, &node);
  if (found != VersionLookup::kFound) return found;
  if (node.kind == ValueKind::kBinary) {
    *value = reinterpret_cast<const char*>(block.bytes + node.valueStart);
    *length = node.valueBytes;
  } else {
    char* text = nullptr;
    *length = WriteValue(block, node, &text);
    *value = text;
  }
  return VersionLookup::kFound;
}

VersionLookup CheckVersionPath(const void* block, uint32_t size, const char* subBlock) {
  if (block == nullptr || subBlock == nullptr) return VersionLookup::kBroken;
  Node node;
  return FindPath(MakeBlock(static_cast<const uint8_t*>(block), size, nullptr, true), subBlock,
                  &node);
}
