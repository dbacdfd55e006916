// The version services on PE files: the fixtures of tests/fixtures/version
// (built from the .rc sources beside them by make_pe_fixtures.sh), damaged
// copies of them, and large sparse files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "format/version_fields.h"
#include "pe/pe_file.h"
#include "pe/version_block.h"
#include "platform/platform.h"
#include "tests/pe_damage.h"
#include "tests/test_util.h"
#include "tests/version_by_path.h"

namespace {

using Value = std::optional<std::string>;

// The keys the reports look up, in report order.
const int kKeyCount = kVersionFieldCount;

std::string FixturePath(const std::string& name) {
  return std::string(FILETALLY_SOURCE_DIR) + "/tests/fixtures/version/" + name;
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string SubBlock(int key) { return kVersionFields[key].subBlock; }

// The twelve values of a buffer: the text, up to its first NUL, of each
// value found, and the length VerQueryValueA gave.
struct Twelve {
  Value text[kKeyCount];
  UINT length[kKeyCount] = {};
};

// Looks up the twelve keys in a filled buffer, all of them first and then
// the texts: a pointer must stay valid while later keys are looked up.
Twelve QueryTwelve(void* buffer) {
  Twelve values;
  const char* found[kKeyCount] = {};
  for (int key = 0; key < kKeyCount; key++) {
    LPVOID value = nullptr;
    if (VerQueryValueA(buffer, SubBlock(key).c_str(), &value, &values.length[key]))
      found[key] = static_cast<const char*>(value);
  }
  for (int key = 0; key < kKeyCount; key++) {
    if (found[key] != nullptr) values.text[key] = std::string(found[key]);
  }
  return values;
}

// What the report writers get for a file through the three services.
struct ServiceResult {
  DWORD size = 0;
  BOOL read = FALSE;
  Twelve values;
};

ServiceResult ReadThroughServices(const std::string& path) {
  ServiceResult result;
  result.size = VersionInfoSizeOfPath(path.c_str());
  if (result.size == 0) return result;
  // Exactly the reported size, so that the sanitizer build catches a write
  // or a read past it.
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[result.size]);
  result.read = VersionInfoOfPath(path.c_str(), result.size, buffer.get());
  result.values = QueryTwelve(buffer.get());
  return result;
}

// The same through the parser, over file bytes in memory.
struct MemoryResult {
  PeVersionFind find = PeVersionFind::kNotPe;
  Twelve values;
};

MemoryResult ReadFromBytes(const Bytes& file) {
  MemoryResult result;
  // A copy of exactly the file's size: reading past it is caught.
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[file.size()]);
  if (!file.empty()) memcpy(bytes.get(), file.data(), file.size());
  PeMemory memory = {bytes.get(), file.size()};
  PeSource source = MemoryPeSource(&memory);
  PeVersionLocation location;
  result.find = FindPeVersionBlock(source, &location);
  if (result.find != PeVersionFind::kFound) return result;
  EXPECT_LE(location.offset + location.length, file.size());
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[VersionBufferSize(location.length)]);
  memcpy(VersionBufferBlock(buffer.get()), file.data() + location.offset, location.length);
  SealVersionBuffer(buffer.get(), location.length);
  result.values = QueryTwelve(buffer.get());
  return result;
}

// --- The fixtures and the strings of their .rc sources ----------------------

// The strings of each fixture's .rc source, in the order of kVersionFields; null
// where the lookup fails.  full.rc's are kFullRcValues (tests/test_util.h).
const char* const kLowercaseValues[kKeyCount] = {"Lower Case Ltd.", nullptr, "3.1",      nullptr,
                                                 nullptr,           nullptr, "lowercase"};
const char* const kNoValues[kKeyCount] = {};
const char* const kBothTablesValues[kKeyCount] = {
    "Right Table Inc.", nullptr, "2.0 (E4)", nullptr, nullptr, nullptr, "From E4"};
const char* const kMissingKeysValues[kKeyCount] = {
    "Sparse Corp.", nullptr, "4.0",   nullptr, nullptr, nullptr,
    "Sparse",       nullptr, nullptr, nullptr, nullptr, "last key only"};
const char* const kDuplicateKeyValues[kKeyCount] = {"First Corp.", nullptr, "5.0 first"};
const char* const kTwoLanguagesValues[kKeyCount] = {"English Resource Inc.", nullptr, "7.0 en"};
// The block make_pe_fixtures.sh writes in the 16-bit format: Windows-1252
// values, converted to UTF-8 (the byte 0xA9 is the copyright sign).
const char* const kOldFormatValues[kKeyCount] = {"Old Format Ltd.",
                                                 "A block in the 16-bit format",
                                                 "3.1",
                                                 nullptr,
                                                 "\xC2\xA9 1992 Old Format Ltd.",
                                                 nullptr,
                                                 "Sixteen",
                                                 nullptr,
                                                 ""};

struct FixtureCase {
  const char* file;
  const char* const* values;
  // The 16-bit format: a value's length counts the NUL of its text, as
  // the system's lookup gives it.
  bool lengthCountsNul = false;
};

const FixtureCase kFixtures[] = {
    {"full32.exe", kFullRcValues},
    {"full64.exe", kFullRcValues},
    {"lowercase_table.exe", kLowercaseValues},
    {"only_b0.exe", kNoValues},
    {"both_tables.exe", kBothTablesValues},
    {"missing_keys.exe", kMissingKeysValues},
    {"duplicate_key.exe", kDuplicateKeyValues},
    {"two_languages.exe", kTwoLanguagesValues},
    {"old_format.exe", kOldFormatValues, true},
};

const char* const* ExpectedValues(const char* file) {
  for (const FixtureCase& fixture : kFixtures) {
    if (strcmp(fixture.file, file) == 0) return fixture.values;
  }
  ADD_FAILURE() << "no expected values for " << file;
  return kNoValues;
}

void ExpectValues(const Twelve& values, const char* const* expected, const std::string& where,
                  bool lengthCountsNul = false) {
  for (int key = 0; key < kKeyCount; key++) {
    if (expected[key] == nullptr) {
      EXPECT_FALSE(values.text[key].has_value())
          << where << ": " << kVersionFields[key].key << " = " << values.text[key].value_or("");
    } else {
      EXPECT_EQ(values.text[key].value_or("<not found>"), expected[key])
          << where << ": " << kVersionFields[key].key;
      EXPECT_EQ(values.length[key], strlen(expected[key]) + lengthCountsNul)
          << where << ": " << kVersionFields[key].key;
    }
  }
}

TEST(VersionFixtures, ValuesMatchTheRcSources) {
  for (const FixtureCase& fixture : kFixtures) {
    ServiceResult result = ReadThroughServices(FixturePath(fixture.file));
    ASSERT_NE(result.size, 0u) << fixture.file;
    EXPECT_TRUE(result.read) << fixture.file;
    ExpectValues(result.values, fixture.values, fixture.file, fixture.lengthCountsNul);
  }
}

TEST(VersionFixtures, FilesWithoutVersionBlockHaveSizeZero) {
  const struct {
    const char* file;
    PeVersionFind find;
  } cases[] = {
      {"id2_only.exe", PeVersionFind::kAbsent},
      {"no_resources.exe", PeVersionFind::kAbsent},
      {"not_pe.txt", PeVersionFind::kNotPe},
      {"full.rc", PeVersionFind::kNotPe},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReadThroughServices(FixturePath(c.file)).size, 0u) << c.file;
    EXPECT_EQ(ReadFromBytes(ReadFile(FixturePath(c.file))).find, c.find) << c.file;
  }
  // Not regular files, or no file at all.  A named pipe without a writer
  // must not block.
  EXPECT_EQ(ReadThroughServices(FixturePath("")).size, 0u);
  EXPECT_EQ(ReadThroughServices(FixturePath("missing.exe")).size, 0u);
  std::string fifo = testing::TempDir() + "version_fifo_" + std::to_string(getpid());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(ReadThroughServices(fifo).size, 0u);
  unlink(fifo.c_str());
}

// The sub-block path as a whole: its keys compared without regard to ASCII
// case and in full, the root and binary values.
TEST(VersionQuery, SubBlockPaths) {
  ServiceResult probe = ReadThroughServices(FixturePath("full32.exe"));
  ASSERT_NE(probe.size, 0u);
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[probe.size]);
  ASSERT_TRUE(VersionInfoOfPath(FixturePath("full32.exe").c_str(), probe.size, buffer.get()));
  const struct {
    const char* path;
    const char* text;  // null: not found
  } cases[] = {
      {"\\StringFileInfo\\040904E4\\CompanyName", "Example Corp."},
      {"\\stringfileinfo\\040904e4\\companyname", "Example Corp."},
      {"\\STRINGFILEINFO\\040904E4\\COMPANYNAME", "Example Corp."},
      {"StringFileInfo\\040904E4\\CompanyName", "Example Corp."},
      {"\\StringFileInfo\\040904E4\\CompanyName\\", "Example Corp."},
      {"\\StringFileInfo\\040904E4\\PrivateBuild", ""},
      {"\\StringFileInfo\\040904E4\\CompanyNam", nullptr},
      {"\\StringFileInfo\\040904E4\\CompanyNameX", nullptr},
      {"\\StringFileInfo\\040904E4\\Company Name", nullptr},
      {"\\StringFileInfo\\040904E\\CompanyName", nullptr},
      {"\\StringFileInfo\\040904E4\\CompanyName\\More", nullptr},
      {"\\StringFileInfo\\CompanyName", nullptr},
      {"\\VarFileInfo\\040904E4\\CompanyName", nullptr},
  };
  for (const auto& c : cases) {
    LPVOID value = nullptr;
    UINT length = 99;
    BOOL found = VerQueryValueA(buffer.get(), c.path, &value, &length);
    if (c.text == nullptr) {
      EXPECT_FALSE(found) << c.path;
      continue;
    }
    ASSERT_TRUE(found) << c.path;
    EXPECT_STREQ(static_cast<const char*>(value), c.text) << c.path;
    EXPECT_EQ(length, strlen(c.text)) << c.path;
  }

  // Binary values stay as they are in the file: the root's fixed part
  // (signature 0xFEEF04BD, then FILEVERSION 1,2,3,4) and the translation.
  LPVOID value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueA(buffer.get(), "\\", &value, &length));
  const uint8_t fixedStart[] = {0xBD, 0x04, 0xEF, 0xFE, 0x00, 0x00, 0x01, 0x00,
                                0x02, 0x00, 0x01, 0x00, 0x04, 0x00, 0x03, 0x00};
  EXPECT_EQ(length, 52u);
  EXPECT_EQ(memcmp(value, fixedStart, sizeof fixedStart), 0);
  ASSERT_TRUE(VerQueryValueA(buffer.get(), "\\VarFileInfo\\Translation", &value, &length));
  const uint8_t translation[] = {0x09, 0x04, 0xE4, 0x04};
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(memcmp(value, translation, 4), 0);
}

TEST(VersionQuery, FailedReadLeavesNoValues) {
  std::string full = FixturePath("full32.exe");
  DWORD size = VersionInfoSizeOfPath(full.c_str());
  ASSERT_NE(size, 0u);
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[size]);
  LPVOID value = nullptr;
  UINT length = 0;

  // A buffer that held a block, then a read that fails: the old values
  // must not show through.
  ASSERT_TRUE(VersionInfoOfPath(full.c_str(), size, buffer.get()));
  EXPECT_FALSE(VersionInfoOfPath(FixturePath("no_resources.exe").c_str(), size, buffer.get()));
  EXPECT_FALSE(VerQueryValueA(buffer.get(), SubBlock(0).c_str(), &value, &length));

  // A buffer one byte short of the size (the file grew in between).
  ASSERT_TRUE(VersionInfoOfPath(full.c_str(), size, buffer.get()));
  EXPECT_FALSE(VersionInfoOfPath(full.c_str(), size - 1, buffer.get()));
  EXPECT_FALSE(VerQueryValueA(buffer.get(), SubBlock(0).c_str(), &value, &length));

  // Smaller than the header: nothing is written.
  std::unique_ptr<uint8_t[]> tiny(new uint8_t[8]);
  EXPECT_FALSE(VersionInfoOfPath(full.c_str(), 8, tiny.get()));
}

// --- Damaged copies of the fixtures -----------------------------------------

// A damaged file may lose values, never show wrong ones.
void ExpectRightOrMissing(const MemoryResult& result, const char* const* expected,
                          const std::string& where) {
  for (int key = 0; key < kKeyCount; key++) {
    if (!result.values.text[key].has_value()) continue;
    ASSERT_NE(expected[key], nullptr) << where << ": " << kVersionFields[key].key;
    ASSERT_EQ(*result.values.text[key], expected[key]) << where << ": " << kVersionFields[key].key;
  }
}

TEST(VersionDamage, EveryTruncationGivesAllValuesOrNoBlock) {
  for (const FixtureCase& fixture : kFixtures) {
    Bytes file = ReadFile(FixturePath(fixture.file));
    const char* const* expected = fixture.values;
    size_t blockEnd = 0;
    for (size_t length = 0; length <= file.size(); length++) {
      Bytes cut(file.begin(), file.begin() + static_cast<long>(length));
      MemoryResult result = ReadFromBytes(cut);
      std::string where = std::string(fixture.file) + " cut at " + std::to_string(length);
      if (result.find == PeVersionFind::kFound) {
        ExpectValues(result.values, expected, where, fixture.lengthCountsNul);
        if (blockEnd == 0) blockEnd = length;
      } else {
        ASSERT_EQ(blockEnd, 0u) << where << ": found when shorter";
      }
    }
    // Only a cut into the resource section's data loses the block.
    Layout layout = FindLayout(file);
    EXPECT_GT(blockEnd, layout.block) << fixture.file;
  }
}

// The same through the file reader: one copy cut shorter step by step.
TEST(VersionDamage, TruncatedFilesGiveAllValuesOrNoBlock) {
  Bytes file = ReadFile(FixturePath("full64.exe"));
  std::string path = testing::TempDir() + "version_truncated_" + std::to_string(getpid()) + ".exe";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()),
              static_cast<std::streamsize>(file.size()));
  }
  for (size_t length = file.size() + 1; length-- > 0;) {
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(length)), 0);
    ServiceResult result = ReadThroughServices(path);
    if (result.size != 0) {
      EXPECT_TRUE(result.read);
      ExpectValues(result.values, kFullRcValues, "cut at " + std::to_string(length));
    }
  }
  unlink(path.c_str());
}

// Every byte of the file set to other values, one at a time.  Outside the
// version data (the tree, the headers, the rest) values may be lost, but
// none is ever wrong.  Inside it any value may change; there the sanitizer
// build checks that nothing is read or written outside the file and the
// buffer.  (Not two_languages.exe: there a changed language ID may
// rightly pick the other language.)
TEST(VersionDamage, EveryByteChangedNeverGivesWrongValues) {
  for (const char* name : {"full32.exe", "full64.exe", "both_tables.exe"}) {
    Bytes file = ReadFile(FixturePath(name));
    Layout layout = FindLayout(file);
    // The blocks (one per language) lie at the end of the section's data.
    size_t dataStart = layout.block;
    size_t dataEnd = Le32(file, layout.sectionHeader + 20) + Le32(file, layout.sectionHeader + 8);
    const char* const* expected = ExpectedValues(name);
    for (size_t at = 0; at < file.size(); at++) {
      uint8_t original = file[at];
      for (uint8_t changed : {uint8_t{0}, uint8_t{0xFF}, static_cast<uint8_t>(original ^ 0x01),
                              static_cast<uint8_t>(original ^ 0x80)}) {
        if (changed == original) continue;
        file[at] = changed;
        MemoryResult result = ReadFromBytes(file);
        if (at < dataStart || at >= dataEnd) {
          ExpectRightOrMissing(
              result, expected,
              std::string(name) + " byte " + std::to_string(at) + " = " + std::to_string(changed));
        }
        file[at] = original;
      }
    }
  }
}

// Named damage along the path to the block, with what it must give: the
// parser's verdict, and for each key 'R' (the right value) or '-' (fails).
TEST(VersionDamage, DamageAlongTheResourcePath) {
  Bytes good = ReadFile(FixturePath("full32.exe"));
  const Layout goodLayout = FindLayout(good);
  const struct {
    const char* what;
    void (*patch)(Bytes*, const Layout&);
    PeVersionFind find;
    const char* keys;
  } cases[] = {
      {"e_lfanew past the end", [](Bytes* f, const Layout&) { Put32(f, 0x3C, 0xFFFFFFF0); },
       PeVersionFind::kNotPe, ""},
      {"e_lfanew two bytes before the end",
       [](Bytes* f, const Layout&) { Put32(f, 0x3C, static_cast<uint32_t>(f->size() - 2)); },
       PeVersionFind::kNotPe, ""},
      {"no PE signature", [](Bytes* f, const Layout& l) { (*f)[l.optional - 24] = 'N'; },
       PeVersionFind::kNotPe, ""},
      {"unknown optional header magic",
       [](Bytes* f, const Layout& l) { Put16(f, l.optional, 0x107); }, PeVersionFind::kBroken, ""},
      {"two data directories only", [](Bytes* f, const Layout& l) { Put32(f, l.optional + 92, 2); },
       PeVersionFind::kAbsent, ""},
      {"optional header too short for the resource directory",
       [](Bytes* f, const Layout& l) { Put16(f, l.optional - 4, 100); }, PeVersionFind::kBroken,
       ""},
      {"section table past the end",
       [](Bytes* f, const Layout& l) { Put16(f, l.optional - 4, 0xFFFF); }, PeVersionFind::kBroken,
       ""},
      {"65535 sections, the real ones first",
       [](Bytes* f, const Layout& l) { Put16(f, l.optional - 18, 0xFFFF); }, PeVersionFind::kFound,
       "RRRRRRRRRRRR"},
      {"no sections", [](Bytes* f, const Layout& l) { Put16(f, l.optional - 18, 0); },
       PeVersionFind::kBroken, ""},
      {"resource directory RVA past the image",
       [](Bytes* f, const Layout& l) { Put32(f, l.optional + 112, 0xFFFFFF00); },
       PeVersionFind::kBroken, ""},
      {"resource directory RVA 0", [](Bytes* f, const Layout& l) { Put32(f, l.optional + 112, 0); },
       PeVersionFind::kAbsent, ""},
      {"resource section's data past the end",
       [](Bytes* f, const Layout& l) { Put32(f, l.sectionHeader + 20, 0xFFFFF000); },
       PeVersionFind::kBroken, ""},
      {"resource section's data one byte before the end",
       [](Bytes* f, const Layout& l) {
         Put32(f, l.sectionHeader + 20, static_cast<uint32_t>(f->size() - 1));
       },
       PeVersionFind::kBroken, ""},
      {"resource section 4 GiB long",
       [](Bytes* f, const Layout& l) {
         Put32(f, l.sectionHeader + 8, 0xFFFFFFFF);
         Put32(f, l.sectionHeader + 16, 0xFFFFFFFF);
       },
       PeVersionFind::kFound, "RRRRRRRRRRRR"},
      {"type directory claims 65535 entries",
       [](Bytes* f, const Layout& l) { Put16(f, l.root + 14, 0xFFFF); }, PeVersionFind::kBroken,
       ""},
      {"type directory claims 65535 named entries first",
       [](Bytes* f, const Layout& l) { Put16(f, l.root + 12, 0xFFFF); }, PeVersionFind::kBroken,
       ""},
      {"type entry is named",
       [](Bytes* f, const Layout& l) {
         Put16(f, l.root + 12, 1);
         Put16(f, l.root + 14, 0);
       },
       PeVersionFind::kAbsent, ""},
      {"type entry points at the root",
       [](Bytes* f, const Layout& l) { Put32(f, l.typeEntry + 4, 0x80000000); },
       PeVersionFind::kAbsent, ""},
      {"type entry points past the end",
       [](Bytes* f, const Layout& l) { Put32(f, l.typeEntry + 4, 0xFFFFFFF0); },
       PeVersionFind::kBroken, ""},
      {"type entry leads to data, not a directory",
       [](Bytes* f, const Layout& l) {
         Put32(f, l.typeEntry + 4, Le32(*f, l.typeEntry + 4) & 0x7FFFFFFF);
       },
       PeVersionFind::kBroken, ""},
      {"name entry points at its own directory",
       [](Bytes* f, const Layout& l) {
         Put32(f, l.nameEntry + 4, static_cast<uint32_t>(l.nameDirectory - l.root) | 0x80000000);
       },
       PeVersionFind::kBroken, ""},
      {"name entry points at the root",
       [](Bytes* f, const Layout& l) { Put32(f, l.nameEntry + 4, 0x80000000); },
       PeVersionFind::kBroken, ""},
      {"language entry points at a directory",
       [](Bytes* f, const Layout& l) {
         Put32(f, l.languageEntry + 4,
               static_cast<uint32_t>(l.languageDirectory - l.root) | 0x80000000);
       },
       PeVersionFind::kBroken, ""},
      {"no language entry",
       [](Bytes* f, const Layout& l) { Put16(f, l.languageDirectory + 14, 0); },
       PeVersionFind::kAbsent, ""},
      {"data entry past the end",
       [](Bytes* f, const Layout& l) { Put32(f, l.languageEntry + 4, 0x7FFFFFF0); },
       PeVersionFind::kBroken, ""},
      {"data RVA past the image",
       [](Bytes* f, const Layout& l) { Put32(f, l.dataEntry, 0xFFFFFFF0); }, PeVersionFind::kBroken,
       ""},
      {"data RVA in a section without the data",
       [](Bytes* f, const Layout& l) { Put32(f, l.dataEntry, 0x1000); }, PeVersionFind::kBroken,
       ""},
      {"data size past the end",
       [](Bytes* f, const Layout& l) { Put32(f, l.dataEntry + 4, 0x7FFFFFFF); },
       PeVersionFind::kBroken, ""},
      {"data size 0", [](Bytes* f, const Layout& l) { Put32(f, l.dataEntry + 4, 0); },
       PeVersionFind::kFound, "------------"},
      {"data size one byte short of the block",
       [](Bytes* f, const Layout& l) { Put32(f, l.dataEntry + 4, Le16(*f, l.block) - 1u); },
       PeVersionFind::kFound, "------------"},
      {"root wLength 0", [](Bytes* f, const Layout& l) { Put16(f, l.block, 0); },
       PeVersionFind::kFound, "------------"},
      {"root wLength 0xFFFF", [](Bytes* f, const Layout& l) { Put16(f, l.block, 0xFFFF); },
       PeVersionFind::kFound, "------------"},
      {"root key not VS_VERSION_INFO", [](Bytes* f, const Layout& l) { (*f)[l.block + 6] = 'W'; },
       PeVersionFind::kFound, "------------"},
      {"StringFileInfo wLength 0",
       [](Bytes* f, const Layout& l) { Put16(f, NodeAt(*f, l, "StringFileInfo"), 0); },
       PeVersionFind::kFound, "------------"},
      {"StringFileInfo wLength 0xFFFF",
       [](Bytes* f, const Layout& l) { Put16(f, NodeAt(*f, l, "StringFileInfo"), 0xFFFF); },
       PeVersionFind::kFound, "------------"},
      {"table wLength 0xFFFF",
       [](Bytes* f, const Layout& l) { Put16(f, NodeAt(*f, l, "040904E4"), 0xFFFF); },
       PeVersionFind::kFound, "------------"},
      {"CompanyName wLength 0",
       [](Bytes* f, const Layout& l) { Put16(f, NodeAt(*f, l, "CompanyName"), 0); },
       PeVersionFind::kFound, "------------"},
      {"Comments wLength 0",
       [](Bytes* f, const Layout& l) { Put16(f, NodeAt(*f, l, "Comments"), 0); },
       PeVersionFind::kFound, "RRRRRRRR----"},
      {"Comments wLength 0xFFFF",
       [](Bytes* f, const Layout& l) { Put16(f, NodeAt(*f, l, "Comments"), 0xFFFF); },
       PeVersionFind::kFound, "RRRRRRRR----"},
      {"Comments wLength 7",
       [](Bytes* f, const Layout& l) { Put16(f, NodeAt(*f, l, "Comments"), 7); },
       PeVersionFind::kFound, "RRRRRRRR----"},
      {"CompanyName wValueLength without the NUL",
       [](Bytes* f, const Layout& l) {
         size_t node = NodeAt(*f, l, "CompanyName");
         Put16(f, node + 2, static_cast<uint16_t>(Le16(*f, node + 2) - 1));
       },
       PeVersionFind::kFound, "RRRRRRRRRRRR"},
      {"CompanyName wValueLength 0xFFFF",
       [](Bytes* f, const Layout& l) { Put16(f, NodeAt(*f, l, "CompanyName") + 2, 0xFFFF); },
       PeVersionFind::kFound, "RRRRRRRRRRRR"},
  };
  for (const auto& c : cases) {
    Bytes file = good;
    c.patch(&file, goodLayout);
    MemoryResult result = ReadFromBytes(file);
    EXPECT_EQ(static_cast<int>(result.find), static_cast<int>(c.find)) << c.what;
    for (int key = 0; key < kKeyCount && c.keys[0] != '\0'; key++) {
      if (c.keys[key] == 'R') {
        EXPECT_EQ(result.values.text[key].value_or("<not found>"), kFullRcValues[key])
            << c.what << ": " << kVersionFields[key].key;
      } else {
        EXPECT_FALSE(result.values.text[key].has_value())
            << c.what << ": " << kVersionFields[key].key;
      }
    }
  }
}

// What the Windows build may hand the system's VERSION library, against
// what the reader itself finds.
TEST(VersionCheckForSystem, WhatTheSystemMayBeGiven) {
  for (const FixtureCase& fixture : kFixtures) {
    Bytes file = ReadFile(FixturePath(fixture.file));
    PeMemory memory = {file.data(), file.size()};
    EXPECT_EQ(CheckPeVersionForSystem(MemoryPeSource(&memory)), PeVersionCheck::kSound)
        << fixture.file;
  }
  // two_languages.exe lists German first; English is the one picked.
  const struct {
    const char* what;
    const char* fixture;
    void (*patch)(Bytes*, const Layout&);  // null: as it is
    PeVersionFind find;
    PeVersionCheck check;
  } cases[] = {
      {"no resources", "no_resources.exe", nullptr, PeVersionFind::kAbsent,
       PeVersionCheck::kNoBlock},
      {"not a PE file", "not_pe.txt", nullptr, PeVersionFind::kNotPe, PeVersionCheck::kNoBlock},
      {"data RVA past the image", "full32.exe",
       [](Bytes* f, const Layout& l) { Put32(f, l.dataEntry, 0xFFFFFFF0); }, PeVersionFind::kBroken,
       PeVersionCheck::kNoBlock},
      {"RT_VERSION listed twice", "full32.exe",
       [](Bytes* f, const Layout& l) {
         Put16(f, l.root + 14, 2);
         Put32(f, l.typeEntry + 8, 16);
       },
       PeVersionFind::kBroken, PeVersionCheck::kNoBlock},
      {"root wLength 0xFFF0", "full32.exe",
       [](Bytes* f, const Layout& l) { Put16(f, l.block, 0xFFF0); }, PeVersionFind::kFound,
       PeVersionCheck::kLookupsFail},
      {"data one byte short of the root", "full32.exe",
       [](Bytes* f, const Layout& l) { Put32(f, l.dataEntry + 4, Le16(*f, l.block) - 1u); },
       PeVersionFind::kFound, PeVersionCheck::kLookupsFail},
      {"data size 1", "full32.exe", [](Bytes* f, const Layout& l) { Put32(f, l.dataEntry + 4, 1); },
       PeVersionFind::kFound, PeVersionCheck::kLookupsFail},
      {"the other language's data past the image", "two_languages.exe",
       [](Bytes* f, const Layout& l) { Put32(f, l.dataEntry, 0xFFFFFFF0); }, PeVersionFind::kFound,
       PeVersionCheck::kLookupsFail},
      {"the other language's data in another section", "two_languages.exe",
       [](Bytes* f, const Layout& l) { Put32(f, l.dataEntry, 0x1000); }, PeVersionFind::kFound,
       PeVersionCheck::kLookupsFail},
      {"the other language's root past its data", "two_languages.exe",
       [](Bytes* f, const Layout& l) { Put16(f, l.block, 0xFFFF); }, PeVersionFind::kFound,
       PeVersionCheck::kLookupsFail},
      {"the other language's entry leads to a directory", "two_languages.exe",
       [](Bytes* f, const Layout& l) {
         Put32(f, l.languageEntry + 4,
               static_cast<uint32_t>(l.languageDirectory - l.root) | 0x80000000);
       },
       PeVersionFind::kFound, PeVersionCheck::kSound},
  };
  for (const auto& c : cases) {
    Bytes file = ReadFile(FixturePath(c.fixture));
    if (c.patch != nullptr) c.patch(&file, FindLayout(file));
    PeMemory memory = {file.data(), file.size()};
    PeSource source = MemoryPeSource(&memory);
    PeVersionLocation location;
    EXPECT_EQ(FindPeVersionBlock(source, &location), c.find) << c.what;
    EXPECT_EQ(CheckPeVersionForSystem(source), c.check) << c.what;
  }
}

// Which language's resource is taken, by the IDs the language directory
// lists (two_languages.exe: German data first, English second).
TEST(VersionLanguages, NeutralThenUsEnglishThenEnglishThenFirst) {
  Bytes good = ReadFile(FixturePath("two_languages.exe"));
  Layout l = FindLayout(good);
  ASSERT_EQ(Le16(good, l.languageDirectory + 14), 2);
  const char* german = "German Resource GmbH";
  const char* english = "English Resource Inc.";
  const struct {
    uint32_t first, second;
    const char* company;
  } cases[] = {
      {0x0407, 0x0409, english},                             // as built
      {0x0409, 0x0407, german},                              // the order listed doesn't matter
      {0x0407, 0x0000, english},                             // neutral first
      {0x0000, 0x0409, german},  {0x0009, 0x0409, english},  // US English before English
      {0x0407, 0x0009, english},                             // English before the first listed
      {0x0407, 0x0411, german},                              // otherwise the first listed
      {0x0411, 0x0407, german},  {0x10409, 0x0407, german},  // IDs are compared in full
  };
  for (const auto& c : cases) {
    Bytes file = good;
    Put32(&file, l.languageEntry, c.first);
    Put32(&file, l.languageEntry + 8, c.second);
    MemoryResult result = ReadFromBytes(file);
    EXPECT_EQ(result.values.text[0].value_or("<not found>"), c.company)
        << std::hex << c.first << " " << c.second;
  }
}

// --- Large files: the bytes read don't grow with the file --------------------

class VersionLargeFiles : public testing::Test {
 protected:
  void SetUp() override {
    // A name of its own for each test: the version services hand an open
    // file on to the next reader of the same path (its digest), and a test
    // that asks about a path only through them leaves it open.
    static int made = 0;
    path_ = testing::TempDir() + "version_large_" + std::to_string(getpid()) + "_" +
            std::to_string(made++);
  }
  void TearDown() override { unlink(path_.c_str()); }

  // Writes bytes and makes the file size bytes long: the rest is a hole.
  void MakeSparse(const Bytes& bytes, uint64_t size) {
    int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
    close(fd);
  }

  std::string path_;
};

const uint64_t kFourGiB = uint64_t{1} << 32;

// A PeSource over an open file, as the VERSION services read it.
bool ReadFileAt(void* context, uint64_t offset, void* out, uint32_t length) {
  int fd = *static_cast<int*>(context);
  return pread(fd, out, length, static_cast<off_t>(offset)) == static_cast<ssize_t>(length);
}

TEST_F(VersionLargeFiles, NonPeFileCostsOneSmallRead) {
  Bytes text(ReadFile(FixturePath("not_pe.txt")));
  MakeSparse(text, kFourGiB + 3);
  int fd = open(path_.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  CountingPeSource counting;
  PeSource source = CountedPeSource(&counting, PeSource{kFourGiB + 3, ReadFileAt, &fd});
  PeVersionLocation location;
  EXPECT_EQ(FindPeVersionBlock(source, &location), PeVersionFind::kNotPe);
  EXPECT_EQ(counting.calls, 1u);
  EXPECT_EQ(counting.bytes, 64u);
  close(fd);
  EXPECT_EQ(VersionInfoSizeOfPath(path_.c_str()), 0u);
}

TEST_F(VersionLargeFiles, PeFileReadsHeadersTreeAndBlockOnly) {
  // full32.exe, its resource section and version data stretched to almost
  // all of a 4 GiB file: still only the block's own length is read.
  Bytes file = ReadFile(FixturePath("full32.exe"));
  Layout l = FindLayout(file);
  Put32(&file, l.sectionHeader + 8, 0xF0000000);   // virtual size
  Put32(&file, l.sectionHeader + 16, 0xF0000000);  // raw size
  Put32(&file, l.dataEntry + 4, 0xE0000000);
  uint32_t blockLength = Le16(file, l.block);
  MakeSparse(file, kFourGiB);

  int fd = open(path_.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  CountingPeSource counting;
  PeSource source = CountedPeSource(&counting, PeSource{kFourGiB, ReadFileAt, &fd});
  PeVersionLocation location;
  ASSERT_EQ(FindPeVersionBlock(source, &location), PeVersionFind::kFound);
  ASSERT_EQ(location.length, blockLength);
  std::vector<uint8_t> block(location.length);
  ASSERT_TRUE(ReadPeBytes(source, location.offset, block.data(), location.length));
  close(fd);
  // DOS header, PE headers, section table (twice), 3 directories and their
  // entries, the data entry, the block's length word, the block.
  EXPECT_LE(counting.calls, 13u);
  EXPECT_LE(counting.bytes, 1024u + blockLength);

  // The VERSION services read the file through the same reader.
  DWORD size = VersionInfoSizeOfPath(path_.c_str());
  ASSERT_EQ(size, VersionBufferSize(blockLength));
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[size]);
  ASSERT_TRUE(VersionInfoOfPath(path_.c_str(), size, buffer.get()));
  ExpectValues(QueryTwelve(buffer.get()), kFullRcValues, "stretched full32.exe");
}

}  // namespace
