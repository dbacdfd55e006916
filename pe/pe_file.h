// The version resource of a PE file (a Windows executable or library), found
// without Windows: where the version block of a PE32 or PE32+ file lies, and
// whether the system's VERSION library may be given that file.  The Linux
// build's VERSION services are built on it (with version_block.h); the
// Windows build checks with it what it may hand the system's library.
//
// Nothing here touches the file system.  File bytes come through a
// PeSource, so the same code runs over a file (platform/version_linux.cc)
// and over bytes in memory (tests, fuzzer).  Every offset taken from
// the input is checked against the range it lies in before it is used.
#ifndef FILETALLY_PE_PE_FILE_H_
#define FILETALLY_PE_PE_FILE_H_

#include <cstddef>
#include <cstdint>

// --- Where the bytes come from ---------------------------------------------

// A file of size bytes.  read copies length bytes at offset into out and
// returns false when it can't deliver all of them.  The parser never asks
// for bytes outside [0, size).
struct PeSource {
  uint64_t size;
  bool (*read)(void* context, uint64_t offset, void* out, uint32_t length);
  void* context;
};

// Reads length bytes at offset through source.  False when the range lies outside the file or the read
// fails.
bool ReadPeBytes(const PeSource& source, uint64_t offset, void* out, uint32_t length);

// A PeSource over bytes in memory.  The PeMemory must outlive the source.
struct PeMemory {
  const uint8_t* bytes;
  size_t size;
};
PeSource MemoryPeSource(PeMemory* memory);

// --- Finding the version block ---------------------------------------------

enum class PeVersionFind {
  kFound,   // *location names the version block
  kNotPe,   // no "MZ" header, or no "PE\0\0" signature where it points
  kAbsent,  // a PE file without a version resource of ID 1
  kBroken,  // a PE file whose headers, section table or resource tree is
            // damaged, or whose version data lies (partly) outside the file
};

struct PeVersionLocation {
  uint64_t offset;  // file offset of the block's first byte
  // Bytes of the block: the resource's data size, cut to the block's own
  // length (its first 16-bit word) when the data holds at least that word.
  // At most 0xFFFF.
  uint32_t length;
};

// Finds the version resource as the Windows loader does: the resource data
// directory of the optional header, mapped to the file through the section
// table; type 16 (RT_VERSION), ID 1 (named entries and other IDs are not
// looked at); language 0 (neutral) first, then 0x0409, then 0x0009, then
// the first ID entry listed.  A directory on the way that lists an ID
// sought twice is damaged (kBroken): the loader searches a directory by
// halves and could take either.  Reads the DOS header (64 bytes) first: a
// file that doesn't start with "MZ" costs that one read.  Reads headers,
// the section table and the few directory entries on the path, and 2 bytes
// of the block; never the block itself nor anything else.
PeVersionFind FindPeVersionBlock(const PeSource& source, PeVersionLocation* location);

// What the Windows build may ask the system's VERSION library about a file.
// That library reads the resource data it finds without checking it
// against the file, and walks a block by the lengths it holds: a damaged
// file makes it fault.
enum class PeVersionCheck {
  kNoBlock,      // FindPeVersionBlock finds no version block: the file has
                 // none, and the system is not asked
  kLookupsFail,  // a version block, but the system must not be given it:
                 // every lookup in it fails.  Its root's own length runs
                 // past its resource data (or the data is shorter than that
                 // word), or another version resource that the system could
                 // take instead (another language) has its data outside the
                 // picked one's section or a root length past its data.
  kSound,        // the system may read the block; each lookup is still
                 // checked with CheckVersionPath first
};

// Checks the file in source as above.  Reads what FindPeVersionBlock
// reads, and the entries of the version resource's language directory
// with 2 bytes of each one's data.
PeVersionCheck CheckPeVersionForSystem(const PeSource& source);

#endif  // FILETALLY_PE_PE_FILE_H_
