// The version block of a PE file's version resource, read without Windows:
// the buffer layout that the Linux ReadFileVersionInfo fills and VerQueryValueA
// searches, and the lookup of a value in it.  Every offset and length taken
// from the block is checked against the node it lies in before it is used.
#ifndef FILETALLY_PE_VERSION_BLOCK_H_
#define FILETALLY_PE_VERSION_BLOCK_H_

#include <cstdint>

// --- The buffer that ReadFileVersionInfo fills (Linux) ----------------------
//
// Layout, all offsets from the buffer's start:
//   [0, 16)           header: "FTVB", the block length n (32 bits, little
//                     endian), a state word (1: a block follows; 0: none),
//                     4 bytes zero
//   [16, 16+n)        the version block, as in the file
//   [16+n, 16+4n+4)   scratch, zeroed when sealed: the UTF-8 text of a
//                     value that starts at block offset o is written at
//                     scratch offset 3*o.  A value of k bytes (UTF-16 text,
//                     or Windows-1252 text of the 16-bit format) takes at
//                     most 3k+1 bytes there (3 bytes a byte at most, a NUL)
//                     and the next value starts at least k+4 bytes further
//                     on (its node's header and key come first), so these
//                     places never overlap, stay inside the scratch, and a
//                     pointer handed out stays valid while other values
//                     are looked up.  The last byte is never written:
//                     whatever a caller reads as text ends at a NUL inside
//                     the buffer.

const uint32_t kVersionBufferHeader = 16;

// The buffer size for a block of blockLength bytes (at most 0xFFFF).
uint32_t VersionBufferSize(uint32_t blockLength);

// The address in buffer where the block's bytes go.
uint8_t* VersionBufferBlock(void* buffer);

// The block length n that a sealed buffer's header holds.
uint32_t VersionBufferBlockLength(const void* buffer);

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
// its text, if it is one, ends at its own NUL) is Windows-1252: it is
// converted byte for byte to UTF-8 in the scratch (a NUL stays a NUL), a
// NUL after it, and *length counts the UTF-8 bytes of all of it, as the
// system's lookup counts the bytes of all of it.  Writes only into the
// scratch.
VersionLookup QueryVersionBuffer(void* buffer, const char* subBlock, const char** value,
                                 uint32_t* length);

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
VersionLookup CheckVersionPath(const void* block, uint32_t size, const char* subBlock);

#endif  // FILETALLY_PE_VERSION_BLOCK_H_
