/*
 * Finds the version block inside a PE fixture and makes copies of the fixture that are each broken
 * in one way. FindLayout walks from the DOS header to the block and yields file offsets; the table
 * of damages writes through those offsets, and NodeAt finds nodes inside the block by key.
 * DamagedCopies first checks for a version resource, since the walk assumes one, then patches a
 * fresh copy per damage using the offsets of the intact file, and adds truncated copies.
 * Separately, a counting wrapper stands in front of a PeSource and tallies the reads passing
 * through it.
 */
#include "tests/pe_damage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

// The access is unchecked, so at + 3 must lie inside bytes. The top byte is widened to uint32_t
// before its shift, because as an int a value of 0x80 or more shifted by 24 would not fit. F0 FF
// FF FF reads as 0xFFFFFFF0.
uint32_t Le32(const Bytes& bytes, size_t at) {
  return static_cast<uint32_t>(bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16)) |
         (static_cast<uint32_t>(bytes[at + 3]) << 24);
}
uint16_t Le16(const Bytes& bytes, size_t at) {
  return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}
// Overwrites four existing bytes, lowest first, and does not grow the vector; at + 3 must be
// inside it.
void Put32(Bytes* bytes, size_t at, uint32_t value) {
  for (size_t i = 0; i < 4; i++) (*bytes)[at + i] = static_cast<uint8_t>(value >> (8 * i));
}
void Put16(Bytes* bytes, size_t at, uint16_t value) {
  (*bytes)[at] = static_cast<uint8_t>(value);
  (*bytes)[at + 1] = static_cast<uint8_t>(value >> 8);
}

// Reads the headers without bounds checks, so it is meant for an intact fixture and has to run
// before any damage is applied.
Layout FindLayout(const Bytes& file) {
  Layout layout;
  size_t pe = Le32(file, 0x3C);
  // Skips the 4-byte PE signature and the 20-byte COFF header. The section count (pe + 6) and the
  // optional header's size (pe + 20) are therefore at optional - 18 and optional - 4, where the
  // damages patch them.
  layout.optional = pe + 24;
  size_t sections = layout.optional + Le16(file, pe + 20);
  layout.sectionHeader = 0;
  for (size_t i = 0; i < Le16(file, pe + 6); i++) {
    // Section headers are 40 bytes apart. Six bytes are compared, so the NUL counts too and a name
    // such as ".rsrc1" does not match.
    if (memcmp(&file[sections + 40 * i], ".rsrc", 6) == 0) layout.sectionHeader = sections + 40 * i;
  }
  // Zero stands for not found, as offset 0 is the DOS header. EXPECT is used because ASSERT needs
  // a function that returns void.
  EXPECT_NE(layout.sectionHeader, 0u);
  uint32_t virtualAddress = Le32(file, layout.sectionHeader + 12);
  layout.root = Le32(file, layout.sectionHeader + 20);
  // A directory's 16-byte header comes before its 8-byte entries: the id at 0, the offset at 4.
  layout.typeEntry = layout.root + 16;
  // The top bit of an entry's offset marks a subdirectory and is masked off; the rest counts from
  // the root. 0x80000018 leads to root + 0x18.
  layout.nameDirectory = layout.root + (Le32(file, layout.typeEntry + 4) & 0x7FFFFFFF);
  layout.nameEntry = layout.nameDirectory + 16;
  layout.languageDirectory = layout.root + (Le32(file, layout.nameEntry + 4) & 0x7FFFFFFF);
  layout.languageEntry = layout.languageDirectory + 16;
  layout.dataEntry = layout.root + Le32(file, layout.languageEntry + 4);
  // The data entry holds an address in the loaded image, not a file offset. With the section at
  // address 0x4000, its raw data at 0x600 and an entry of 0x4060, the block is at 0x660 in the
  // file.
  layout.block = Le32(file, layout.dataEntry) - virtualAddress + layout.root;
  return layout;
}

// Searches from the block to the end of the file, first for the UTF-16 form of the key and then
// for the ANSI form.
size_t NodeAt(const Bytes& file, const Layout& layout, const char* key) {
  // A UTF-16 key follows a 6-byte header, an ANSI key a 4-byte one.
  for (size_t unit : {size_t{2}, size_t{1}}) {
    Bytes pattern;
    for (const char* c = key; *c != '\0'; c++) {
      pattern.push_back(static_cast<uint8_t>(*c));
      if (unit == 2) pattern.push_back(0);
    }
    pattern.resize(pattern.size() + unit);  // the NUL: the key in full
    auto found = std::search(file.begin() + static_cast<std::ptrdiff_t>(layout.block), file.end(),
                             pattern.begin(), pattern.end());
    // Steps back from the key to the start of its node: 2 + 2 * 2 = 6 bytes for UTF-16, 2 + 2 * 1
    // = 4 for ANSI.
    if (found != file.end()) return static_cast<size_t>(found - file.begin()) - 2 - 2 * unit;
  }
  return 0;
}

namespace {

// One way to damage a fixture with a version resource.
struct Damage {
  const char* what;
  void (*patch)(Bytes*, const Layout&);
};

// A node's wLength (at 0) or wValueLength (at 2) set to value; nothing when
// the block has no node of that key.
template <size_t kAt, uint16_t kValue>
void PatchNode(Bytes* f, const Layout& l, const char* key) {
  size_t node = NodeAt(*f, l, key);
  // Without this test a missing key would make the patch land on the first bytes of the file. Left
  // unpatched, the copy equals the fixture and DamagedCopies drops it.
  if (node != 0) Put16(f, node + kAt, kValue);
}

// The lambdas capture nothing, so they convert to plain function pointers. The resource
// directory's address is at optional + 112 in PE32: the data directories start at 96 and it is the
// third, 8 bytes each.
const Damage kDamages[] = {
    // Offsets and sizes on the way to the block, out of range.
    {"e_lfanew_past_end", [](Bytes* f, const Layout&) { Put32(f, 0x3C, 0xFFFFFFF0); }},
    {"65535_sections", [](Bytes* f, const Layout& l) { Put16(f, l.optional - 18, 0xFFFF); }},
    {"section_table_past_end", [](Bytes* f, const Layout& l) { Put16(f, l.optional - 4, 0xFFFF); }},
    {"rsrc_raw_data_past_end",
     [](Bytes* f, const Layout& l) { Put32(f, l.sectionHeader + 20, 0xFFFFF000); }},
    {"rsrc_4_GiB_long",
     [](Bytes* f, const Layout& l) {
       // Both the virtual size (at 8) and the raw size (at 16) are set, so neither can serve as a
       // sane bound for the other.
       Put32(f, l.sectionHeader + 8, 0xFFFFFFFF);
       Put32(f, l.sectionHeader + 16, 0xFFFFFFFF);
     }},
    {"resource_rva_past_image",
     [](Bytes* f, const Layout& l) { Put32(f, l.optional + 112, 0xFFFFFF00); }},
    {"type_directory_65535_entries",
     [](Bytes* f, const Layout& l) { Put16(f, l.root + 14, 0xFFFF); }},
    {"type_entry_past_end",
     [](Bytes* f, const Layout& l) { Put32(f, l.typeEntry + 4, 0xFFFFFFF0); }},
    {"type_listed_twice",
     [](Bytes* f, const Layout& l) {
       // Raises the count of id entries to 2 and writes a second entry over the 8 bytes after the
       // first. It repeats type 16, RT_VERSION, but leads far outside the file, while the first
       // entry stays good.
       Put16(f, l.root + 14, 2);
       Put32(f, l.typeEntry + 8, 16);
       Put32(f, l.typeEntry + 12, 0xFFFFFFF0);
     }},
    {"name_entry_points_at_root",
     [](Bytes* f, const Layout& l) { Put32(f, l.nameEntry + 4, 0x80000000); }},
    {"language_directory_65535_entries",
     [](Bytes* f, const Layout& l) { Put16(f, l.languageDirectory + 14, 0xFFFF); }},
    {"data_entry_past_end",
     [](Bytes* f, const Layout& l) { Put32(f, l.languageEntry + 4, 0x7FFFFFF0); }},
    {"data_rva_past_image", [](Bytes* f, const Layout& l) { Put32(f, l.dataEntry, 0xFFFFFFF0); }},
    {"data_rva_0", [](Bytes* f, const Layout& l) { Put32(f, l.dataEntry, 0); }},
    {"data_size_2_GiB", [](Bytes* f, const Layout& l) { Put32(f, l.dataEntry + 4, 0x7FFFFFFF); }},
    {"data_size_past_section",
     [](Bytes* f, const Layout& l) {
       // One byte more than the section holds after the block. With raw data at 0x400, 0x200 bytes
       // long, and the block at 0x460, the size becomes 0x600 - 0x460 + 1 = 0x1A1.
       uint32_t sectionEnd = Le32(*f, l.sectionHeader + 20) + Le32(*f, l.sectionHeader + 16);
       Put32(f, l.dataEntry + 4, static_cast<uint32_t>(sectionEnd - l.block + 1));
     }},
    {"data_size_0", [](Bytes* f, const Layout& l) { Put32(f, l.dataEntry + 4, 0); }},
    {"data_size_1", [](Bytes* f, const Layout& l) { Put32(f, l.dataEntry + 4, 1); }},
    // The block's own lengths.
    {"root_length_FFF0", [](Bytes* f, const Layout& l) { Put16(f, l.block, 0xFFF0); }},
    {"root_length_FFFF", [](Bytes* f, const Layout& l) { Put16(f, l.block, 0xFFFF); }},
    {"root_length_0", [](Bytes* f, const Layout& l) { Put16(f, l.block, 0); }},
    {"root_length_past_data_by_4",
     [](Bytes* f, const Layout& l) {
       Put16(f, l.block, static_cast<uint16_t>(Le32(*f, l.dataEntry + 4) + 4));
     }},
    {"root_type_printable", [](Bytes* f, const Layout& l) { Put16(f, l.block + 4, 0x4141); }},
    {"root_value_length_FFFF", [](Bytes* f, const Layout& l) { Put16(f, l.block + 2, 0xFFFF); }},
    {"StringFileInfo_length_FFFF",
     [](Bytes* f, const Layout& l) { PatchNode<0, 0xFFFF>(f, l, "StringFileInfo"); }},
    {"StringFileInfo_length_0",
     [](Bytes* f, const Layout& l) { PatchNode<0, 0>(f, l, "StringFileInfo"); }},
    {"table_length_FFFF",
     [](Bytes* f, const Layout& l) { PatchNode<0, 0xFFFF>(f, l, "040904E4"); }},
    {"CompanyName_length_FFFF",
     [](Bytes* f, const Layout& l) { PatchNode<0, 0xFFFF>(f, l, "CompanyName"); }},
    {"CompanyName_length_0",
     [](Bytes* f, const Layout& l) { PatchNode<0, 0>(f, l, "CompanyName"); }},
    {"CompanyName_value_length_FFFF",
     [](Bytes* f, const Layout& l) { PatchNode<2, 0xFFFF>(f, l, "CompanyName"); }},
    {"FileVersion_value_length_0",
     [](Bytes* f, const Layout& l) { PatchNode<2, 0>(f, l, "FileVersion"); }},
    {"VarFileInfo_length_FFFF",
     [](Bytes* f, const Layout& l) { PatchNode<0, 0xFFFF>(f, l, "VarFileInfo"); }},
};

bool HasVersionResource(const Bytes& file) {
  // The fixtures built with resources have a ".rsrc" section whose tree
  // lists RT_VERSION first.
  const char kName[] = ".rsrc";
  // The range includes the NUL of kName. This test comes first because FindLayout reports a test
  // failure when there is no such section.
  if (std::search(file.begin(), file.end(), kName, kName + sizeof kName) == file.end())
    return false;
  return Le32(file, FindLayout(file).typeEntry) == 16;
}

}  // namespace

std::vector<DamagedCopy> DamagedCopies(const Bytes& file) {
  std::vector<DamagedCopy> copies;
  // For an empty file the last size wraps to the largest size_t; the range test below then drops
  // it, as it does any cut at or past the end.
  std::vector<std::pair<std::string, size_t>> cuts = {
      {"cut_in_headers", 0x90}, {"cut_at_half", file.size() / 2}, {"cut_1_short", file.size() - 1}};
  if (HasVersionResource(file)) {
    Layout layout = FindLayout(file);
    // Ends the file within the first type entry, after its 4-byte id and before its offset.
    cuts.push_back({"cut_in_tree", layout.root + 20});
    cuts.push_back({"cut_at_block", layout.block});
    cuts.push_back({"cut_in_block", layout.block + Le16(file, layout.block) / 2});
    for (const Damage& damage : kDamages) {
      Bytes copy = file;
      damage.patch(&copy, layout);
      // A patch that found no node, or wrote the value already there, damaged nothing and is left
      // out.
      if (copy != file) copies.push_back({damage.what, copy});
    }
  }
  for (const auto& cut : cuts) {
    if (cut.second < file.size()) {
      copies.push_back(
          {cut.first, Bytes(file.begin(), file.begin() + static_cast<long>(cut.second))});
    }
  }
  return copies;
}

namespace {

// Counts before handing the read on, so a read that fails is counted too, with the length asked
// for and not the length delivered.
bool ReadCounted(void* context, uint64_t offset, void* out, uint32_t length) {
  CountingPeSource* counting = static_cast<CountingPeSource*>(context);
  counting->calls++;
  counting->bytes += length;
  return counting->inner.read(counting->inner.context, offset, out, length);
}

}  // namespace

PeSource CountedPeSource(CountingPeSource* counting, const PeSource& inner) {
  *counting = CountingPeSource{inner, 0, 0};
  // The wrapper's context is counting itself, which holds a copy of inner; whatever inner's own
  // context points to must stay alive as well.
  return PeSource{inner.size, ReadCounted, counting};
}
