#include "platform/pe_version.h"

#include <cstring>

PeReadCount peReadCount = {0, 0};

namespace {

// --- Little-endian words out of bytes already checked to be there ---------

uint16_t Le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

void PutLe32(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
  p[2] = static_cast<uint8_t>(value >> 16);
  p[3] = static_cast<uint8_t>(value >> 24);
}

// True when [from, to) is a range inside [0, length).
bool InRange(uint64_t from, uint64_t to, uint64_t length) {
  return from <= to && to <= length;
}

bool ReadMemory(void* context, uint64_t offset, void* out, uint32_t length) {
  const PeMemory* memory = static_cast<const PeMemory*>(context);
  if (!InRange(offset, offset + length, memory->size)) return false;
  if (length != 0) memcpy(out, memory->bytes + offset, length);
  return true;
}

// --- PE headers and sections ----------------------------------------------

const uint32_t kDosHeaderSize = 64;
const uint32_t kDosNewHeaderAt = 0x3C;  // e_lfanew
const uint32_t kFileHeaderSize = 24;    // "PE\0\0" and the COFF header
const uint32_t kSectionHeaderSize = 40;
const uint32_t kSectionChunk = 16;      // section headers per read
const uint32_t kResourceDirectory = 2;  // index in the data directories
const uint32_t kRtVersion = 16;
const uint32_t kVersionId = 1;

// Where the parts of the optional header we read lie, by its magic.
struct OptionalLayout {
  uint32_t directoryCountAt;  // NumberOfRvaAndSizes
  uint32_t directoriesAt;     // the first data directory
};
const OptionalLayout kPe32Layout = {92, 96};
const OptionalLayout kPe32PlusLayout = {108, 112};
const uint32_t kOptionalReadSize = 112 + 8 * (kResourceDirectory + 1);

struct PeImage {
  const PeSource* source;
  uint64_t sectionTable;  // file offset
  uint32_t sectionCount;
};

// Maps the image range [rva, rva + size) to the file through the section
// that holds rva.  The section's bytes in the file are its raw data, cut to
// its virtual size when that is smaller (the rest is alignment padding) and
// to the file's end.  On success *offset is the file offset of rva and
// *extent the section's file bytes from there on (at least size).  False
// when no section holds rva or the range doesn't fit in the section's file
// bytes.
bool MapRva(const PeImage& image, uint32_t rva, uint32_t size, uint64_t* offset,
            uint64_t* extent) {
  uint8_t headers[kSectionChunk * kSectionHeaderSize];
  for (uint32_t first = 0; first < image.sectionCount; first += kSectionChunk) {
    uint32_t count = image.sectionCount - first;
    if (count > kSectionChunk) count = kSectionChunk;
    uint64_t at = image.sectionTable + uint64_t{first} * kSectionHeaderSize;
    if (!ReadPeBytes(*image.source, at, headers, count * kSectionHeaderSize))
      return false;
    for (uint32_t i = 0; i < count; i++) {
      const uint8_t* header = headers + i * kSectionHeaderSize;
      uint32_t virtualSize = Le32(header + 8);
      uint32_t virtualAddress = Le32(header + 12);
      uint32_t rawSize = Le32(header + 16);
      uint32_t rawOffset = Le32(header + 20);
      uint32_t fileBytes = rawSize;
      if (virtualSize != 0 && virtualSize < fileBytes) fileBytes = virtualSize;
      if (rva < virtualAddress || rva - virtualAddress >= fileBytes) continue;
      uint32_t delta = rva - virtualAddress;
      uint64_t start = uint64_t{rawOffset} + delta;
      if (start > image.source->size) return false;
      uint64_t available = fileBytes - delta;
      if (available > image.source->size - start)
        available = image.source->size - start;
      if (size > available) return false;
      *offset = start;
      *extent = available;
      return true;
    }
  }
  return false;
}

// --- The resource directory tree ------------------------------------------
//
// Three levels of directories (type, name, language), each a 16-byte header
// with the counts of named and of ID entries, then the entries: 8 bytes,
// the name or ID and the target.  A target with the high bit set is another
// directory, otherwise a 16-byte data entry (data RVA, size, code page).
// Offsets are from the tree's start.  We walk exactly three levels, so an
// entry that points back up the tree can't make us loop.

const uint32_t kDirectoryHeaderSize = 16;
const uint32_t kEntrySize = 8;
const uint32_t kEntryChunk = 32;  // entries per read
const uint32_t kSubdirectory = 0x80000000u;

struct ResourceTree {
  const PeSource* source;
  uint64_t start;  // file offset of the root directory
  uint64_t size;   // bytes of the tree's section from there on
};

bool ReadTree(const ResourceTree& tree, uint64_t at, void* out,
              uint32_t length) {
  if (!InRange(at, at + length, tree.size)) return false;
  return ReadPeBytes(*tree.source, tree.start + at, out, length);
}

// Picks one ID entry of the directory at tree offset directory: of the
// IDs in wanted[0..wantedCount), the earliest in that list; failing those,
// when anyFirst is set, the first ID entry listed.  Named entries are
// passed over.  *target receives the chosen entry's target.
PeVersionFind PickEntry(const ResourceTree& tree, uint32_t directory,
                        const uint32_t* wanted, uint32_t wantedCount,
                        bool anyFirst, uint32_t* target) {
  uint8_t header[kDirectoryHeaderSize];
  if (!ReadTree(tree, directory, header, kDirectoryHeaderSize))
    return PeVersionFind::kBroken;
  uint32_t namedCount = Le16(header + 12);
  uint32_t idCount = Le16(header + 14);
  uint64_t first = uint64_t{directory} + kDirectoryHeaderSize +
                   uint64_t{namedCount} * kEntrySize;
  if (!InRange(first, first + uint64_t{idCount} * kEntrySize, tree.size))
    return PeVersionFind::kBroken;

  uint32_t bestRank = wantedCount + 1;  // none yet
  uint8_t entries[kEntryChunk * kEntrySize];
  for (uint32_t done = 0; done < idCount && bestRank != 0;) {
    uint32_t count = idCount - done;
    if (count > kEntryChunk) count = kEntryChunk;
    if (!ReadTree(tree, first + uint64_t{done} * kEntrySize, entries,
                  count * kEntrySize))
      return PeVersionFind::kBroken;
    for (uint32_t i = 0; i < count && bestRank != 0; i++) {
      uint32_t id = Le32(entries + i * kEntrySize);
      uint32_t rank = wantedCount;  // the rank of "any, the first listed"
      for (uint32_t w = 0; w < wantedCount; w++) {
        if (id == wanted[w]) {
          rank = w;
          break;
        }
      }
      if (rank == wantedCount && !(anyFirst && done + i == 0)) continue;
      if (rank < bestRank) {
        bestRank = rank;
        *target = Le32(entries + i * kEntrySize + 4);
      }
    }
    done += count;
  }
  return bestRank <= wantedCount ? PeVersionFind::kFound
                                 : PeVersionFind::kAbsent;
}

// Follows one directory level: the picked entry must lead to a directory.
PeVersionFind EnterDirectory(const ResourceTree& tree, uint32_t directory,
                             const uint32_t* wanted, uint32_t wantedCount,
                             bool anyFirst, uint32_t* next) {
  uint32_t target = 0;
  PeVersionFind found =
      PickEntry(tree, directory, wanted, wantedCount, anyFirst, &target);
  if (found != PeVersionFind::kFound) return found;
  if ((target & kSubdirectory) == 0) return PeVersionFind::kBroken;
  *next = target & ~kSubdirectory;
  return PeVersionFind::kFound;
}

}  // namespace

bool ReadPeBytes(const PeSource& source, uint64_t offset, void* out,
                 uint32_t length) {
  if (!InRange(offset, offset + length, source.size)) return false;
  peReadCount.calls++;
  peReadCount.bytes += length;
  return source.read(source.context, offset, out, length);
}

PeSource MemoryPeSource(PeMemory* memory) {
  PeSource source;
  source.size = memory->size;
  source.read = ReadMemory;
  source.context = memory;
  return source;
}

PeVersionFind FindPeVersionBlock(const PeSource& source,
                                 PeVersionLocation* location) {
  // DOS header: "MZ", and at 0x3C the offset of the PE header.  The first
  // read decides for the many files that are no executables at all.
  uint8_t dos[kDosHeaderSize];
  uint32_t dosBytes = source.size < kDosHeaderSize
                          ? static_cast<uint32_t>(source.size)
                          : kDosHeaderSize;
  if (dosBytes < 2 || !ReadPeBytes(source, 0, dos, dosBytes))
    return PeVersionFind::kNotPe;
  if (dos[0] != 'M' || dos[1] != 'Z' || dosBytes < kDosHeaderSize)
    return PeVersionFind::kNotPe;

  // "PE\0\0", the COFF file header and the start of the optional header,
  // in one read.
  uint64_t peAt = Le32(dos + kDosNewHeaderAt);
  if (peAt > source.size) return PeVersionFind::kNotPe;
  uint8_t pe[kFileHeaderSize + kOptionalReadSize];
  uint64_t peBytes = source.size - peAt;
  if (peBytes > sizeof pe) peBytes = sizeof pe;
  if (peBytes < 4 ||
      !ReadPeBytes(source, peAt, pe, static_cast<uint32_t>(peBytes)) ||
      memcmp(pe, "PE\0\0", 4) != 0)
    return PeVersionFind::kNotPe;
  if (peBytes < kFileHeaderSize) return PeVersionFind::kBroken;
  uint32_t sectionCount = Le16(pe + 6);
  uint32_t optionalSize = Le16(pe + 20);
  const uint8_t* optional = pe + kFileHeaderSize;
  // The bytes of the optional header that were read.
  uint64_t optionalBytes = peBytes - kFileHeaderSize;
  if (optionalBytes > optionalSize) optionalBytes = optionalSize;

  if (optionalBytes < 2) return PeVersionFind::kBroken;
  OptionalLayout layout;
  uint16_t magic = Le16(optional);
  if (magic == 0x10b) {
    layout = kPe32Layout;
  } else if (magic == 0x20b) {
    layout = kPe32PlusLayout;
  } else {
    return PeVersionFind::kBroken;
  }
  if (optionalBytes < layout.directoryCountAt + 4)
    return PeVersionFind::kBroken;
  if (Le32(optional + layout.directoryCountAt) <= kResourceDirectory)
    return PeVersionFind::kAbsent;
  uint32_t resourceAt = layout.directoriesAt + 8 * kResourceDirectory;
  if (optionalBytes < resourceAt + 8) return PeVersionFind::kBroken;
  uint32_t resourceRva = Le32(optional + resourceAt);
  uint32_t resourceSize = Le32(optional + resourceAt + 4);
  if (resourceRva == 0 || resourceSize == 0) return PeVersionFind::kAbsent;

  PeImage image;
  image.source = &source;
  image.sectionTable = peAt + kFileHeaderSize + optionalSize;
  image.sectionCount = sectionCount;
  ResourceTree tree;
  tree.source = &source;
  if (!MapRva(image, resourceRva, kDirectoryHeaderSize, &tree.start,
              &tree.size))
    return PeVersionFind::kBroken;

  // Type RT_VERSION, ID 1, then the language.
  const uint32_t types[] = {kRtVersion};
  const uint32_t names[] = {kVersionId};
  const uint32_t languages[] = {0x0000, 0x0409, 0x0009};
  uint32_t nameDirectory = 0;
  uint32_t languageDirectory = 0;
  uint32_t dataEntry = 0;
  PeVersionFind found =
      EnterDirectory(tree, 0, types, 1, false, &nameDirectory);
  if (found != PeVersionFind::kFound) return found;
  found =
      EnterDirectory(tree, nameDirectory, names, 1, false, &languageDirectory);
  if (found != PeVersionFind::kFound) return found;
  found = PickEntry(tree, languageDirectory, languages, 3, true, &dataEntry);
  if (found != PeVersionFind::kFound) return found;
  if ((dataEntry & kSubdirectory) != 0) return PeVersionFind::kBroken;

  uint8_t data[16];
  if (!ReadTree(tree, dataEntry, data, sizeof data))
    return PeVersionFind::kBroken;
  uint32_t dataRva = Le32(data);
  uint32_t dataSize = Le32(data + 4);
  uint64_t dataAt = 0;
  uint64_t dataExtent = 0;
  if (!MapRva(image, dataRva, dataSize, &dataAt, &dataExtent))
    return PeVersionFind::kBroken;

  // The block's first word is its own length: what follows it in the
  // resource data is not part of it.
  uint32_t length = dataSize;
  if (dataSize >= 2) {
    uint8_t word[2];
    if (!ReadPeBytes(source, dataAt, word, 2)) return PeVersionFind::kBroken;
    if (Le16(word) < length) length = Le16(word);
  }
  location->offset = dataAt;
  location->length = length;
  return PeVersionFind::kFound;
}

// --- The buffer -------------------------------------------------------------

namespace {

const uint8_t kBufferMagic[4] = {'F', 'T', 'V', 'B'};
const uint32_t kBlockPresent = 1;

// The block of a sealed buffer, read-only, and the scratch after it.
struct Block {
  const uint8_t* bytes;
  uint32_t size;
  char* scratch;
};

// A node of the block; all offsets from the block's start.
struct Node {
  uint32_t start;
  uint32_t end;
  uint32_t keyStart;  // the key's UTF-16 units, without the NUL
  uint32_t keyUnits;
  uint16_t type;
  uint32_t valueStart;
  uint32_t valueBytes;  // cut at the node's end
  uint32_t childrenStart;
};

const uint32_t kNodeHeaderSize = 6;

uint32_t Align4(uint64_t offset, uint32_t limit) {
  uint64_t aligned = (offset + 3) & ~uint64_t{3};
  return aligned < limit ? static_cast<uint32_t>(aligned) : limit;
}

// Parses the node at start, which must lie within [start, limit).  False
// when it is damaged: shorter than its header and a NUL key, reaching past
// limit, or with a key that runs to its end.
bool ParseNode(const Block& block, uint32_t start, uint32_t limit, Node* node) {
  if (!InRange(start, uint64_t{start} + kNodeHeaderSize, limit)) return false;
  const uint8_t* header = block.bytes + start;
  uint32_t length = Le16(header);
  if (length < kNodeHeaderSize + 2 ||
      !InRange(start, uint64_t{start} + length, limit))
    return false;
  node->start = start;
  node->end = start + length;
  node->type = Le16(header + 4);
  node->keyStart = start + kNodeHeaderSize;
  uint32_t at = node->keyStart;
  while (true) {
    if (!InRange(at, uint64_t{at} + 2, node->end)) return false;
    if (Le16(block.bytes + at) == 0) break;
    at += 2;
  }
  node->keyUnits = (at - node->keyStart) / 2;
  node->valueStart = Align4(uint64_t{at} + 2, node->end);
  uint64_t valueBytes = Le16(header + 2);
  if (node->type == 1) valueBytes *= 2;
  if (valueBytes > node->end - node->valueStart)
    valueBytes = node->end - node->valueStart;
  node->valueBytes = static_cast<uint32_t>(valueBytes);
  node->childrenStart =
      Align4(uint64_t{node->valueStart} + node->valueBytes, node->end);
  return true;
}

// Decodes the code point at units[*at] of a UTF-16 text of count units and
// advances *at; a lone surrogate gives U+FFFD.
uint32_t DecodeUtf16(const uint8_t* units, uint32_t count, uint32_t* at) {
  uint32_t unit = Le16(units + 2 * *at);
  (*at)++;
  if (unit >= 0xD800 && unit <= 0xDBFF && *at < count) {
    uint32_t low = Le16(units + 2 * *at);
    if (low >= 0xDC00 && low <= 0xDFFF) {
      (*at)++;
      return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
  }
  if (unit >= 0xD800 && unit <= 0xDFFF) return 0xFFFD;
  return unit;
}

// Writes the UTF-8 form of a code point to out (room for 4); returns the
// number of bytes.
uint32_t EncodeUtf8(uint32_t code, uint8_t* out) {
  if (code < 0x80) {
    out[0] = static_cast<uint8_t>(code);
    return 1;
  }
  if (code < 0x800) {
    out[0] = static_cast<uint8_t>(0xC0 | (code >> 6));
    out[1] = static_cast<uint8_t>(0x80 | (code & 0x3F));
    return 2;
  }
  if (code < 0x10000) {
    out[0] = static_cast<uint8_t>(0xE0 | (code >> 12));
    out[1] = static_cast<uint8_t>(0x80 | ((code >> 6) & 0x3F));
    out[2] = static_cast<uint8_t>(0x80 | (code & 0x3F));
    return 3;
  }
  out[0] = static_cast<uint8_t>(0xF0 | (code >> 18));
  out[1] = static_cast<uint8_t>(0x80 | ((code >> 12) & 0x3F));
  out[2] = static_cast<uint8_t>(0x80 | ((code >> 6) & 0x3F));
  out[3] = static_cast<uint8_t>(0x80 | (code & 0x3F));
  return 4;
}

uint8_t FoldAscii(uint8_t c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<uint8_t>(c - 'A' + 'a') : c;
}

// True when the node's key, in UTF-8, equals name[0..nameLength) with
// ASCII letters compared without regard to case.
bool KeyEquals(const Block& block, const Node& node, const char* name,
               size_t nameLength) {
  const uint8_t* units = block.bytes + node.keyStart;
  uint32_t at = 0;
  size_t matched = 0;
  while (at < node.keyUnits) {
    uint8_t utf8[4];
    uint32_t count = EncodeUtf8(DecodeUtf16(units, node.keyUnits, &at), utf8);
    for (uint32_t i = 0; i < count; i++, matched++) {
      if (matched == nameLength ||
          FoldAscii(utf8[i]) != FoldAscii(static_cast<uint8_t>(name[matched])))
        return false;
    }
  }
  return matched == nameLength;
}

// Finds the first child of parent whose key is name[0..nameLength).
VersionLookup FindChild(const Block& block, const Node& parent,
                        const char* name, size_t nameLength, Node* child) {
  uint32_t at = parent.childrenStart;
  while (parent.end - at >= 2) {
    if (Le16(block.bytes + at) == 0) break;  // a length of 0 ends the list
    if (!ParseNode(block, at, parent.end, child)) return VersionLookup::kBroken;
    if (KeyEquals(block, *child, name, nameLength))
      return VersionLookup::kFound;
    at = Align4(child->end, parent.end);  // child->end > at: it advances
  }
  return VersionLookup::kMissing;
}

// Converts the text value of node to UTF-8 at its place in the scratch.
// Returns the bytes written, without the NUL.
uint32_t ConvertText(const Block& block, const Node& node, char** text) {
  const uint8_t* units = block.bytes + node.valueStart;
  uint32_t count = node.valueBytes / 2;
  uint8_t* out = reinterpret_cast<uint8_t*>(block.scratch) +
                 2 * static_cast<uint64_t>(node.valueStart);
  uint32_t written = 0;
  uint32_t at = 0;
  while (at < count && Le16(units + 2 * at) != 0)
    written += EncodeUtf8(DecodeUtf16(units, count, &at), out + written);
  out[written] = 0;
  *text = reinterpret_cast<char*>(out);
  return written;
}

}  // namespace

uint32_t VersionBufferSize(uint32_t blockLength) {
  return kVersionBufferHeader + 3 * blockLength + 4;
}

uint8_t* VersionBufferBlock(void* buffer) {
  return static_cast<uint8_t*>(buffer) + kVersionBufferHeader;
}

void SealVersionBuffer(void* buffer, uint32_t blockLength) {
  uint8_t* bytes = static_cast<uint8_t*>(buffer);
  memcpy(bytes, kBufferMagic, 4);
  PutLe32(bytes + 4, blockLength);
  PutLe32(bytes + 8, kBlockPresent);
  PutLe32(bytes + 12, 0);
  memset(bytes + kVersionBufferHeader + blockLength, 0, 2 * blockLength + 4);
}

void ClearVersionBuffer(void* buffer, uint32_t bufferSize) {
  if (bufferSize < kVersionBufferHeader) return;
  uint8_t* bytes = static_cast<uint8_t*>(buffer);
  memcpy(bytes, kBufferMagic, 4);
  PutLe32(bytes + 4, 0);
  PutLe32(bytes + 8, 0);
  PutLe32(bytes + 12, 0);
}

VersionLookup QueryVersionBuffer(void* buffer, const char* subBlock,
                                 const char** value, uint32_t* length) {
  if (buffer == nullptr || subBlock == nullptr) return VersionLookup::kBroken;
  uint8_t* bytes = static_cast<uint8_t*>(buffer);
  if (memcmp(bytes, kBufferMagic, 4) != 0 || Le32(bytes + 8) != kBlockPresent ||
      Le32(bytes + 4) > 0xFFFF)
    return VersionLookup::kBroken;
  Block block;
  block.size = Le32(bytes + 4);
  block.bytes = bytes + kVersionBufferHeader;
  block.scratch =
      reinterpret_cast<char*>(bytes + kVersionBufferHeader) + block.size;

  Node node;
  if (!ParseNode(block, 0, block.size, &node) ||
      !KeyEquals(block, node, "VS_VERSION_INFO", 15))
    return VersionLookup::kBroken;

  const char* at = subBlock;
  while (true) {
    while (*at == '\\') at++;
    if (*at == '\0') break;
    const char* name = at;
    while (*at != '\\' && *at != '\0') at++;
    Node child;
    VersionLookup found =
        FindChild(block, node, name, static_cast<size_t>(at - name), &child);
    if (found != VersionLookup::kFound) return found;
    node = child;
  }

  if (node.type == 1) {
    char* text = nullptr;
    *length = ConvertText(block, node, &text);
    *value = text;
  } else {
    *value = reinterpret_cast<const char*>(block.bytes + node.valueStart);
    *length = node.valueBytes;
  }
  return VersionLookup::kFound;
}
