#include "pe/pe_file.h"

#include <cstring>

#include "pe/little_endian.h"

namespace {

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

// A section's bytes in the file: its raw data, cut to its virtual size
// when that is smaller (the rest is alignment padding).
struct Section {
  uint32_t virtualAddress;
  uint32_t rawOffset;
  uint32_t fileBytes;
};

// Finds the first section in the table whose bytes in the file hold the
// image address rva.  False when none does or the table can't be read.
bool FindSection(const PeImage& image, uint32_t rva, Section* section) {
  uint8_t headers[kSectionChunk * kSectionHeaderSize];
  for (uint32_t first = 0; first < image.sectionCount; first += kSectionChunk) {
    uint32_t count = image.sectionCount - first;
    if (count > kSectionChunk) count = kSectionChunk;
    uint64_t at = image.sectionTable + uint64_t{first} * kSectionHeaderSize;
    if (!ReadPeBytes(*image.source, at, headers, count * kSectionHeaderSize)) return false;
    for (uint32_t i = 0; i < count; i++) {
      const uint8_t* header = headers + size_t{i} * kSectionHeaderSize;
      uint32_t virtualSize = Le32(header + 8);
      section->virtualAddress = Le32(header + 12);
      section->fileBytes = Le32(header + 16);
      section->rawOffset = Le32(header + 20);
      if (virtualSize != 0 && virtualSize < section->fileBytes) section->fileBytes = virtualSize;
      if (rva >= section->virtualAddress && rva - section->virtualAddress < section->fileBytes)
        return true;
    }
  }
  return false;
}

// Maps the image range [rva, rva + size) to the file through section.  On
// success *offset is the file offset of rva and *extent the section's
// bytes from there on that lie in the file (at least size).  False when
// the range doesn't fit in them.
bool MapInSection(const PeImage& image, const Section& section, uint32_t rva, uint32_t size,
                  uint64_t* offset, uint64_t* extent) {
  if (rva < section.virtualAddress || rva - section.virtualAddress >= section.fileBytes)
    return false;
  uint32_t delta = rva - section.virtualAddress;
  uint64_t start = uint64_t{section.rawOffset} + delta;
  uint64_t fileSize = image.source->size;
  if (start > fileSize) return false;
  uint64_t available = section.fileBytes - delta;
  if (available > fileSize - start) available = fileSize - start;
  if (size > available) return false;
  *offset = start;
  *extent = available;
  return true;
}

// Maps the image range [rva, rva + size) to the file through the section
// that holds rva, as the loader does.  *section receives that section.
bool MapRva(const PeImage& image, uint32_t rva, uint32_t size, Section* section, uint64_t* offset,
            uint64_t* extent) {
  return FindSection(image, rva, section) &&
         MapInSection(image, *section, rva, size, offset, extent);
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

bool ReadTree(const ResourceTree& tree, uint64_t at, void* out, uint32_t length) {
  if (!InRange(at, at + length, tree.size)) return false;
  return ReadPeBytes(*tree.source, tree.start + at, out, length);
}

// Picks one ID entry of the directory at tree offset directory: of the
// IDs in wanted[0..wantedCount), the earliest in that list; failing those,
// when anyFirst is set, the first ID entry listed.  Named entries are
// passed over.  *target receives the chosen entry's target.  A directory
// that lists a wanted ID twice is damaged: the Windows loader searches
// such a directory by halves and could take either entry.
PeVersionFind PickEntry(const ResourceTree& tree, uint32_t directory, const uint32_t* wanted,
                        uint32_t wantedCount, bool anyFirst, uint32_t* target) {
  uint8_t header[kDirectoryHeaderSize];
  if (!ReadTree(tree, directory, header, kDirectoryHeaderSize)) return PeVersionFind::kBroken;
  uint32_t namedCount = Le16(header + 12);
  uint32_t idCount = Le16(header + 14);
  uint64_t first = uint64_t{directory} + kDirectoryHeaderSize + uint64_t{namedCount} * kEntrySize;
  if (!InRange(first, first + uint64_t{idCount} * kEntrySize, tree.size))
    return PeVersionFind::kBroken;

  const uint32_t kMaxWanted = 4;
  if (wantedCount > kMaxWanted) return PeVersionFind::kBroken;
  bool seen[kMaxWanted] = {};
  uint32_t bestRank = wantedCount + 1;  // none yet
  uint8_t entries[kEntryChunk * kEntrySize];
  for (uint32_t done = 0; done < idCount;) {
    uint32_t count = idCount - done;
    if (count > kEntryChunk) count = kEntryChunk;
    if (!ReadTree(tree, first + uint64_t{done} * kEntrySize, entries, count * kEntrySize))
      return PeVersionFind::kBroken;
    for (uint32_t i = 0; i < count; i++) {
      uint32_t id = Le32(entries + size_t{i} * kEntrySize);
      uint32_t rank = wantedCount;  // the rank of "any, the first listed"
      for (uint32_t w = 0; w < wantedCount; w++) {
        if (id == wanted[w]) {
          if (seen[w]) return PeVersionFind::kBroken;
          seen[w] = true;
          rank = w;
          break;
        }
      }
      if (rank == wantedCount && !(anyFirst && done + i == 0)) continue;
      if (rank < bestRank) {
        bestRank = rank;
        *target = Le32(entries + size_t{i} * kEntrySize + 4);
      }
    }
    done += count;
  }
  return bestRank <= wantedCount ? PeVersionFind::kFound : PeVersionFind::kAbsent;
}

// Follows one directory level: the picked entry must lead to a directory.
PeVersionFind EnterDirectory(const ResourceTree& tree, uint32_t directory, const uint32_t* wanted,
                             uint32_t wantedCount, bool anyFirst, uint32_t* next) {
  uint32_t target = 0;
  PeVersionFind found = PickEntry(tree, directory, wanted, wantedCount, anyFirst, &target);
  if (found != PeVersionFind::kFound) return found;
  if ((target & kSubdirectory) == 0) return PeVersionFind::kBroken;
  *next = target & ~kSubdirectory;
  return PeVersionFind::kFound;
}

// The version resource as FindPeVersionBlock finds it, with what the
// check for the system needs besides.
struct VersionResource {
  PeImage image;
  ResourceTree tree;
  uint32_t languageDirectory;  // tree offset
  Section section;             // the one that holds the data
  uint64_t dataAt;             // file offset of the data
  uint32_t dataSize;
  uint32_t rootLength;  // the block's first word; 0 when the data is shorter
};

// Reads the data entry at tree offset entry and maps its data through
// section, or through the section that holds it when section is null.
// Fills the data fields of *resource.
PeVersionFind ReadDataEntry(VersionResource* resource, uint32_t entry, const Section* section) {
  uint8_t data[16];
  if (!ReadTree(resource->tree, entry, data, sizeof data)) return PeVersionFind::kBroken;
  uint32_t dataRva = Le32(data);
  resource->dataSize = Le32(data + 4);
  uint64_t extent = 0;
  bool mapped = section != nullptr ? MapInSection(resource->image, *section, dataRva,
                                                  resource->dataSize, &resource->dataAt, &extent)
                                   : MapRva(resource->image, dataRva, resource->dataSize,
                                            &resource->section, &resource->dataAt, &extent);
  if (!mapped) return PeVersionFind::kBroken;
  resource->rootLength = 0;
  if (resource->dataSize >= 2) {
    uint8_t word[2];
    if (!ReadPeBytes(*resource->image.source, resource->dataAt, word, 2))
      return PeVersionFind::kBroken;
    resource->rootLength = Le16(word);
  }
  return PeVersionFind::kFound;
}

PeVersionFind FindVersion(const PeSource& source, VersionResource* resource) {
  // DOS header: "MZ", and at 0x3C the offset of the PE header.  The first
  // read decides for the many files that are no executables at all.
  uint8_t dos[kDosHeaderSize];
  uint32_t dosBytes =
      source.size < kDosHeaderSize ? static_cast<uint32_t>(source.size) : kDosHeaderSize;
  if (dosBytes < 2 || !ReadPeBytes(source, 0, dos, dosBytes)) return PeVersionFind::kNotPe;
  if (dos[0] != 'M' || dos[1] != 'Z' || dosBytes < kDosHeaderSize) return PeVersionFind::kNotPe;

  // "PE\0\0", the COFF file header and the start of the optional header,
  // in one read.
  uint64_t peAt = Le32(dos + kDosNewHeaderAt);
  if (peAt > source.size) return PeVersionFind::kNotPe;
  uint8_t pe[kFileHeaderSize + kOptionalReadSize];
  uint64_t peBytes = source.size - peAt;
  if (peBytes > sizeof pe) peBytes = sizeof pe;
  if (peBytes < 4 || !ReadPeBytes(source, peAt, pe, static_cast<uint32_t>(peBytes)) ||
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
  if (optionalBytes < layout.directoryCountAt + 4) return PeVersionFind::kBroken;
  if (Le32(optional + layout.directoryCountAt) <= kResourceDirectory) return PeVersionFind::kAbsent;
  uint32_t resourceAt = layout.directoriesAt + 8 * kResourceDirectory;
  if (optionalBytes < resourceAt + 8) return PeVersionFind::kBroken;
  uint32_t resourceRva = Le32(optional + resourceAt);
  uint32_t resourceSize = Le32(optional + resourceAt + 4);
  if (resourceRva == 0 || resourceSize == 0) return PeVersionFind::kAbsent;

  PeImage& image = resource->image;
  image.source = &source;
  image.sectionTable = peAt + kFileHeaderSize + optionalSize;
  image.sectionCount = sectionCount;
  ResourceTree& tree = resource->tree;
  tree.source = &source;
  Section treeSection;
  if (!MapRva(image, resourceRva, kDirectoryHeaderSize, &treeSection, &tree.start, &tree.size))
    return PeVersionFind::kBroken;

  // Type RT_VERSION, ID 1, then the language.
  const uint32_t types[] = {kRtVersion};
  const uint32_t names[] = {kVersionId};
  const uint32_t languages[] = {0x0000, 0x0409, 0x0009};
  uint32_t nameDirectory = 0;
  uint32_t dataEntry = 0;
  PeVersionFind found = EnterDirectory(tree, 0, types, 1, false, &nameDirectory);
  if (found != PeVersionFind::kFound) return found;
  found = EnterDirectory(tree, nameDirectory, names, 1, false, &resource->languageDirectory);
  if (found != PeVersionFind::kFound) return found;
  found = PickEntry(tree, resource->languageDirectory, languages, 3, true, &dataEntry);
  if (found != PeVersionFind::kFound) return found;
  if ((dataEntry & kSubdirectory) != 0) return PeVersionFind::kBroken;
  return ReadDataEntry(resource, dataEntry, nullptr);
}

// True when every version resource that the system could take instead of
// the one picked (any entry of the language directory that leads to data)
// has its data in the picked one's section, and a block that fits it.
bool OtherLanguagesFit(const VersionResource& picked) {
  uint8_t header[kDirectoryHeaderSize];
  if (!ReadTree(picked.tree, picked.languageDirectory, header, kDirectoryHeaderSize)) return false;
  uint32_t count = Le16(header + 12) + Le16(header + 14);
  uint64_t first = uint64_t{picked.languageDirectory} + kDirectoryHeaderSize;
  uint8_t entries[kEntryChunk * kEntrySize];
  for (uint32_t done = 0; done < count;) {
    uint32_t chunk = count - done;
    if (chunk > kEntryChunk) chunk = kEntryChunk;
    if (!ReadTree(picked.tree, first + uint64_t{done} * kEntrySize, entries, chunk * kEntrySize))
      return false;
    for (uint32_t i = 0; i < chunk; i++) {
      uint32_t target = Le32(entries + size_t{i} * kEntrySize + 4);
      if ((target & kSubdirectory) != 0) continue;  // never taken as data
      VersionResource other = picked;
      if (ReadDataEntry(&other, target, &picked.section) != PeVersionFind::kFound ||
          other.dataSize < 2 || other.rootLength > other.dataSize)
        return false;
    }
    done += chunk;
  }
  return true;
}

}  // namespace

bool ReadPeBytes(const PeSource& source, uint64_t offset, void* out, uint32_t length) {
  if (!InRange(offset, offset + length, source.size)) return false;
  return source.read(source.context, offset, out, length);
}

PeSource MemoryPeSource(PeMemory* memory) {
  PeSource source;
  source.size = memory->size;
  source.read = ReadMemory;
  source.context = memory;
  return source;
}

PeVersionFind FindPeVersionBlock(const PeSource& source, PeVersionLocation* location) {
  VersionResource resource;
  PeVersionFind found = FindVersion(source, &resource);
  if (found != PeVersionFind::kFound) return found;
  // The block's first word is its own length: what follows it in the
  // resource data is not part of it.
  location->offset = resource.dataAt;
  location->length = resource.dataSize;
  if (resource.dataSize >= 2 && resource.rootLength < resource.dataSize)
    location->length = resource.rootLength;
  return PeVersionFind::kFound;
}

PeVersionCheck CheckPeVersionForSystem(const PeSource& source) {
  VersionResource resource;
  if (FindVersion(source, &resource) != PeVersionFind::kFound) return PeVersionCheck::kNoBlock;
  if (resource.dataSize < 2 || resource.rootLength > resource.dataSize ||
      !OtherLanguagesFit(resource))
    return PeVersionCheck::kLookupsFail;
  return PeVersionCheck::kSound;
}
