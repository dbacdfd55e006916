// Version resources of PE files (Windows executables and libraries), read
// without Windows: finding the version block in a PE32 or PE32+ file,
// the buffer layout that GetFileVersionInfoA fills and VerQueryValueA
// searches, and the lookup of a value in it.
//
// Nothing here touches the file system.  File bytes come through a
// PeSource, so the same code runs over a file (version_linux.cc reads with
// pread) and over bytes in memory (tests, fuzzer).  Every offset taken from
// the input is checked against the range it lies in before it is used.
#ifndef FILETALLY_PLATFORM_PE_VERSION_H_
#define FILETALLY_PLATFORM_PE_VERSION_H_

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

// What all PeSources have been asked for since the program started: the
// number of read calls and the bytes they requested.  Tests read it to
// check that a query costs a bounded number of bytes whatever the file's
// size.
struct PeReadCount {
  uint64_t calls;
  uint64_t bytes;
};
extern PeReadCount peReadCount;

// Reads length bytes at offset through source, counting them in
// peReadCount.  False when the range lies outside the file or the read
// fails.
bool ReadPeBytes(const PeSource& source, uint64_t offset, void* out,
                 uint32_t length);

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
// the first ID entry listed.  Reads the DOS header (64 bytes) first: a
// file that doesn't start with "MZ" costs that one read.  Reads headers,
// the section table and the few directory entries on the path, and 2 bytes
// of the block; never the block itself nor anything else.
PeVersionFind FindPeVersionBlock(const PeSource& source,
                                 PeVersionLocation* location);

// --- The buffer that GetFileVersionInfoA fills ------------------------------
//
// Layout, all offsets from the buffer's start:
//   [0, 16)           header: "FTVB", the block length n (32 bits, little
//                     endian), a state word (1: a block follows; 0: none),
//                     4 bytes zero
//   [16, 16+n)        the version block, as in the file
//   [16+n, 16+3n+4)   scratch, zeroed when sealed: the UTF-8 text of a text
//                     value whose UTF-16 text starts at block offset o is
//                     written at scratch offset 2*o.  A value of k units
//                     takes at most 3k+1 bytes there (3 bytes a unit, a NUL)
//                     and the next value starts at least k+4 units further
//                     on (its node's 6-byte header and key come first), so
//                     these places never overlap, stay inside the scratch,
//                     and a pointer handed out stays valid while other
//                     values are looked up.  The last byte is never
//                     written: whatever a caller reads as text ends at a NUL
//                     inside the buffer.

const uint32_t kVersionBufferHeader = 16;

// The buffer size for a block of blockLength bytes (at most 0xFFFF).
uint32_t VersionBufferSize(uint32_t blockLength);

// The address in buffer where the block's bytes go.
uint8_t* VersionBufferBlock(void* buffer);

// Completes a buffer of VersionBufferSize(blockLength) bytes whose block
// bytes are in place: writes the header and zeroes the scratch.
void SealVersionBuffer(void* buffer, uint32_t blockLength);

// Marks a buffer of bufferSize bytes as holding no block, so that every
// lookup in it fails.  Does nothing when it is smaller than the header.
void ClearVersionBuffer(void* buffer, uint32_t bufferSize);

// --- Looking up a value ---------------------------------------------------

enum class VersionLookup {
  kFound,
  kMissing,  // the nodes on the path are sound, but a key is not there
  kBroken,   // no sealed buffer, or a node on the path is damaged
};

// Looks up subBlock, a path of keys separated by backslashes such as
// "\StringFileInfo\040904E4\CompanyName" ("\" or "" is the root), in a
// sealed buffer.  Keys are compared with the node keys in full, ASCII
// letters without regard to case; the first of equal keys counts.
//
// Block format: each node is wLength (bytes of the node, children
// included), wValueLength, wType, a NUL-terminated UTF-16 key, the value
// and the children, the value and each child aligned to 4 bytes from the
// block's start.  The root's key is "VS_VERSION_INFO".  A child that
// reaches past its parent is damaged; a child of length 0 ends the list.
//
// On kFound, *value points into the buffer and *length is its length.  A
// text value (wType 1, wValueLength UTF-16 units, cut at the first NUL and
// at the node's end) is converted to UTF-8 in the scratch and *length
// counts its bytes without the NUL, which is always there.  A lone
// surrogate becomes U+FFFD.  A binary value (wType 0, wValueLength bytes,
// cut at the node's end) is left where it is; *length counts its bytes.
// Writes only into the scratch.
VersionLookup QueryVersionBuffer(void* buffer, const char* subBlock,
                                 const char** value, uint32_t* length);

#endif  // FILETALLY_PLATFORM_PE_VERSION_H_
