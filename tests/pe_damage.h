// The PE fixtures of tests/fixtures/version taken apart: where the way to
// the version block lies in a fixture, and copies of a fixture damaged along
// that way (truncated, offsets and sizes out of range, oversized lengths).
#ifndef FILETALLY_TESTS_PE_DAMAGE_H_
#define FILETALLY_TESTS_PE_DAMAGE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pe/pe_file.h"

using Bytes = std::vector<uint8_t>;

// Little-endian words of bytes, read and written in place.
uint32_t Le32(const Bytes& bytes, size_t at);
uint16_t Le16(const Bytes& bytes, size_t at);
void Put32(Bytes* bytes, size_t at, uint32_t value);
void Put16(Bytes* bytes, size_t at, uint16_t value);

// File offsets of what lies on the way to a fixture's version data.  The
// fixtures hold one resource type and one name, so the walk takes the first
// entry at each level; the section is found by its name, ".rsrc".
struct Layout {
  size_t optional;       // optional header (PE32 in the fixtures used)
  size_t sectionHeader;  // the .rsrc section header
  size_t root;           // resource directory (type level)
  size_t typeEntry;
  size_t nameDirectory;
  size_t nameEntry;
  size_t languageDirectory;
  size_t languageEntry;  // the first one
  size_t dataEntry;      // of the first language
  size_t block;          // the version block of the first language
};

// The layout of a fixture with a version resource.
Layout FindLayout(const Bytes& file);

// The offset of the first node of the block with the key given, in either
// block format; 0 when there is none.
size_t NodeAt(const Bytes& file, const Layout& layout, const char* key);

struct DamagedCopy {
  std::string what;  // the damage, fit for a file name
  Bytes bytes;
};

// Copies of file, a fixture, each damaged in one way: cut at points along
// it, and, when it has a version resource, with offsets and sizes on the
// way to its block moved out of range and the lengths of the block's nodes
// made too large or zero.
std::vector<DamagedCopy> DamagedCopies(const Bytes& file);

// A PeSource that hands each read on to inner and counts the reads and the
// bytes it is asked for, so that a test can bound what a lookup costs.
struct CountingPeSource {
  PeSource inner;
  uint64_t calls;
  uint64_t bytes;
};

// The PeSource reading through counting, whose counts start at zero.
// counting must outlive it.
PeSource CountedPeSource(CountingPeSource* counting, const PeSource& inner);

#endif  // FILETALLY_TESTS_PE_DAMAGE_H_
