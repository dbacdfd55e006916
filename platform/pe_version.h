// Version resources of PE files (Windows executables and libraries), read
// without Windows: finding the version block in a PE32 or PE32+ file,
// the buffer layout that GetFileVersionInfoA fills and VerQueryValueA
// searches, and the lookup of a value in it.  The Linux build's VERSION
// services are built on it; the Windows build checks with it what it may
// hand the system's VERSION library.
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
// the first ID entry listed.  A directory on the way that lists an ID
// sought twice is damaged (kBroken): the loader searches a directory by
// halves and could take either.  Reads the DOS header (64 bytes) first: a
// file that doesn't start with "MZ" costs that one read.  Reads headers,
// the section table and the few directory entries on the path, and 2 bytes
// of the block; never the block itself nor anything else.
PeVersionFind FindPeVersionBlock(const PeSource& source,
                                 PeVersionLocation* location);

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
// The older 16-bit format has no wType and ANSI keys and values; a block
// is in it when the root's bytes 4 and 5, its wType in the other format,
// are neither 0 nor 1 as a word.
//
// On kFound, *value points into the buffer and *length is its length.  A
// text value (wType 1, wValueLength UTF-16 units, cut at the first NUL and
// at the node's end) is converted to UTF-8 in the scratch and *length
// counts its bytes without the NUL, which is always there.  A lone
// surrogate becomes U+FFFD.  A binary value (wType 0, wValueLength bytes,
// cut at the node's end) is left where it is; *length counts its bytes.
// A value of the 16-bit format (wValueLength bytes, cut at the node's end;
// its text, if it is one, ends at its own NUL) is copied as it is to the
// scratch, a NUL after it, and *length counts its bytes, as the system's
// lookup gives them.  Writes only into the scratch.
VersionLookup QueryVersionBuffer(void* buffer, const char* subBlock,
                                 const char** value, uint32_t* length);

// Follows subBlock from the root of the version block at block (size bytes;
// the rest of a buffer may follow it) as QueryVersionBuffer does, reading
// only: kBroken when the root or a node on the way is damaged.  Stricter
// than QueryVersionBuffer where the system's own lookup differs: a sibling
// passed over whose key has a character outside ASCII where the key sought
// has a letter, and is otherwise equal to it (the system may fold it to
// that letter), and a value found without a NUL before its node's end (the
// system reads a text up to its NUL), are damage too.  The Windows build
// asks the system only about paths that give kFound here: the system walks
// the same nodes without these checks.
VersionLookup CheckVersionPath(const void* block, uint32_t size,
                               const char* subBlock);

#endif  // FILETALLY_PLATFORM_PE_VERSION_H_
