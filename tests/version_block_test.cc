// The version block itself, node by node: blocks built here by hand, with
// the damage and the odd values that resource compilers don't produce.
#include "pe/version_block.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pe/pe_file.h"
#include "tests/pe_damage.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Units(const std::u16string& text) {
  Bytes bytes;
  for (char16_t unit : text) {
    bytes.push_back(static_cast<uint8_t>(unit));
    bytes.push_back(static_cast<uint8_t>(unit >> 8));
  }
  return bytes;
}

void PadTo4(Bytes* bytes) {
  while (bytes->size() % 4 != 0) bytes->push_back(0);
}

const int kComputed = -1;

// A node as resource compilers lay it out: the header (wLength,
// wValueLength and, when it is 6 bytes, wType), the key and its NUL,
// padding, the value, and each child after padding.  wLength covers all
// but the padding after the last child, unless given.  Nodes are built at
// offset 0 and only ever placed at multiples of 4, so their padding is
// right where they end up.
Bytes NodeOf(uint32_t headerSize, const Bytes& key, uint16_t type, uint16_t valueLength,
             const Bytes& value, const std::vector<Bytes>& children, int length) {
  Bytes node(key);
  node.insert(node.begin(), headerSize, 0);  // filled in last
  PadTo4(&node);
  node.insert(node.end(), value.begin(), value.end());
  for (const Bytes& child : children) {
    PadTo4(&node);
    node.insert(node.end(), child.begin(), child.end());
  }
  uint16_t total =
      length == kComputed ? static_cast<uint16_t>(node.size()) : static_cast<uint16_t>(length);
  node[0] = static_cast<uint8_t>(total);
  node[1] = static_cast<uint8_t>(total >> 8);
  node[2] = static_cast<uint8_t>(valueLength);
  node[3] = static_cast<uint8_t>(valueLength >> 8);
  if (headerSize == 6) {
    node[4] = static_cast<uint8_t>(type);
    node[5] = static_cast<uint8_t>(type >> 8);
  }
  return node;
}

Bytes Node(const std::u16string& key, uint16_t type, uint16_t valueLength, const Bytes& value,
           const std::vector<Bytes>& children = {}, int length = kComputed) {
  return NodeOf(6, Units(key + u'\0'), type, valueLength, value, children, length);
}

// A string value as resource compilers write it: the text and its NUL.
Bytes String(const std::u16string& key, const std::u16string& text) {
  return Node(key, 1, static_cast<uint16_t>(text.size() + 1), Units(text + u'\0'));
}

// A string whose wValueLength and value bytes are given as they are.
Bytes RawString(const std::u16string& key, uint16_t valueLength, const std::u16string& value) {
  return Node(key, 1, valueLength, Units(value));
}

Bytes Table(const std::vector<Bytes>& strings, int length = kComputed) {
  return Node(u"040904E4", 1, 0, {}, strings, length);
}

Bytes Block(const Bytes& table, const std::u16string& rootKey = u"VS_VERSION_INFO") {
  return Node(rootKey, 0, 0, {}, {Node(u"StringFileInfo", 1, 0, {}, {table})});
}

// A node of the 16-bit format: no wType, an ANSI key, wValueLength the
// value's bytes unless given.
Bytes Node16(const std::string& key, const std::string& value,
             const std::vector<Bytes>& children = {}, int length = kComputed,
             int valueLength = kComputed) {
  Bytes keyBytes(key.begin(), key.end());
  keyBytes.push_back(0);
  return NodeOf(4, keyBytes, 0,
                valueLength == kComputed ? static_cast<uint16_t>(value.size())
                                         : static_cast<uint16_t>(valueLength),
                Bytes(value.begin(), value.end()), children, length);
}

Bytes Block16(const std::vector<Bytes>& strings) {
  return Node16("VS_VERSION_INFO", std::string(52, '\x01'),
                {Node16("StringFileInfo", "", {Node16("040904E4", "", strings)})});
}

// A table of First, middle, Last, in either format.
Bytes Around(const Bytes& middle) {
  return Block(Table({String(u"First", u"1"), middle, String(u"Last", u"3")}));
}
Bytes Around16(const Bytes& middle) {
  using namespace std::string_literals;
  return Block16({Node16("First", "1\0"s), middle, Node16("Last", "3\0"s)});
}

// A block in a sealed buffer of exactly its size.
struct Buffer {
  explicit Buffer(const Bytes& block)
      : size(VersionBufferSize(static_cast<uint32_t>(block.size()))), bytes(new uint8_t[size]) {
    if (!block.empty()) memcpy(VersionBufferBlock(bytes.get()), block.data(), block.size());
    SealVersionBuffer(bytes.get(), static_cast<uint32_t>(block.size()));
  }
  uint32_t size;
  std::unique_ptr<uint8_t[]> bytes;
};

struct Found {
  VersionLookup lookup;
  const char* value;
  uint32_t length;
};

Found Lookup(Buffer* buffer, const char* path) {
  Found found = {VersionLookup::kMissing, nullptr, 0};
  found.lookup = QueryVersionBuffer(buffer->bytes.get(), path, &found.value, &found.length);
  return found;
}

// The text of a string under the 040904E4 table, or nothing.  A text found
// must end at its length.
std::optional<std::string> Text(const Bytes& block, const char* key) {
  Buffer buffer(block);
  std::string path = std::string("\\StringFileInfo\\040904E4\\") + key;
  Found found = Lookup(&buffer, path.c_str());
  if (found.lookup != VersionLookup::kFound) return std::nullopt;
  EXPECT_EQ(strlen(found.value), found.length) << key;
  return std::string(found.value);
}

TEST(VersionBlock, TextValues) {
  const std::u16string acme = u"Acme";
  const struct {
    const char* what;
    Bytes string;
    const char* text;
  } cases[] = {
      {"as compilers write it", String(u"Key", acme), "Acme"},
      {"length leaves out the NUL", RawString(u"Key", 4, acme), "Acme"},
      {"length 0", RawString(u"Key", 0, acme + u'\0'), ""},
      {"length 1, the NUL alone", String(u"Key", u""), ""},
      {"length counted in bytes", RawString(u"Key", 10, acme + u'\0'), "Acme"},
      {"length past the node, no NUL", RawString(u"Key", 0xFFFF, acme), "Acme"},
      {"NUL inside", String(u"Key", std::u16string(u"Ab\0cd", 5)), "Ab"},
      {"2-byte and 3-byte UTF-8", String(u"Key", u"\u00e9\u20ac"), "\u00e9\u20ac"},
      {"surrogate pair", String(u"Key", u"\U0001F600!"), "\U0001F600!"},
      {"lone high surrogate at the end", RawString(u"Key", 2, u"A\xD83D"), "A\xEF\xBF\xBD"},
      {"lone high surrogate before the NUL", String(u"Key", u"A\xD83D"), "A\xEF\xBF\xBD"},
      {"high surrogate without its low one",
       String(u"Key",
              u"\xD83D"
              u"B"),
       "\xEF\xBF\xBD"
       "B"},
      {"lone low surrogate",
       String(u"Key",
              u"\xDE00"
              u"B"),
       "\xEF\xBF\xBD"
       "B"},
      {"no room for the value", Node(u"Key", 1, 5, {}), ""},
  };
  for (const auto& c : cases) {
    // A sibling after the string: a value cut at its node's end must not
    // show the sibling's bytes.
    Bytes block = Block(Table({c.string, String(u"Next", u"XYZ")}));
    EXPECT_EQ(Text(block, "Key").value_or("<not found>"), c.text) << c.what;
    EXPECT_EQ(Text(block, "Next").value_or("<not found>"), "XYZ") << c.what;
  }
}

// Whether the key is found under the 040904E4 table.
bool Finds(const Bytes& block, const char* key) {
  Buffer buffer(block);
  std::string path = std::string("\\StringFileInfo\\040904E4\\") + key;
  return Lookup(&buffer, path.c_str()).lookup == VersionLookup::kFound;
}

// Damage to the nodes: the keys before it are still found, it and the
// keys after it are not.  The damaged node is called Middle where it has a
// key.
TEST(VersionBlock, DamagedNodesEndTheSearchThere) {
  using namespace std::string_literals;
  const struct {
    const char* what;
    Bytes block;
    bool middleFound;
    bool lastFound;
  } cases[] = {
      {"sound", Around(String(u"Middle", u"m")), true, true},
      {"length 0 ends the list", Around(Node(u"Middle", 1, 2, Units(u"m"), {}, 0)), false, false},
      {"length of a bare header", Around(Node(u"Middle", 1, 2, Units(u"m"), {}, 6)), false, false},
      {"length 7", Around(Node(u"Middle", 1, 2, Units(u"m"), {}, 7)), false, false},
      {"key without NUL", Around(Node(u"Middle", 1, 0, {}, {}, 6 + 12)), false, false},
      {"odd length of a binary value", Around(Node(u"Middle", 0, 3, Bytes{1, 2, 3})), true, true},
      {"reaching past the table", Around(Node(u"Middle", 1, 2, Units(u"m"), {}, 0xFFFF)), false,
       false},
      {"16-bit, sound", Around16(Node16("Middle", "m\0"s)), true, true},
      {"16-bit, length 0 ends the list", Around16(Node16("Middle", "m\0"s, {}, 0)), false, false},
      {"16-bit, length of a bare header", Around16(Node16("Middle", "m\0"s, {}, 4)), false, false},
      {"16-bit, key without NUL", Around16(Node16("Middle", "", {}, 4 + 6)), false, false},
      {"16-bit, reaching past the table", Around16(Node16("Middle", "m\0"s, {}, 0xFFFF)), false,
       false},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(Finds(c.block, "First")) << c.what;
    EXPECT_EQ(Finds(c.block, "Middle"), c.middleFound) << c.what;
    EXPECT_EQ(Finds(c.block, "Last"), c.lastFound) << c.what;
  }
}

TEST(VersionBlock, ParentBounds) {
  Bytes first = String(u"First", u"1");
  Bytes last = String(u"Last", u"3");
  Bytes strings = Table({first, last});
  // A table whose length stops inside its last string.
  Bytes cut = Block(Table({first, last}, static_cast<int>(strings.size()) - 2));
  EXPECT_EQ(Text(cut, "First").value_or("<not found>"), "1");
  EXPECT_FALSE(Text(cut, "Last").has_value());
  // A table whose length takes in padding after its last string.
  Bytes padded = Block(Table({first, last, Bytes(2, 0)}));
  EXPECT_EQ(Text(padded, "Last").value_or("<not found>"), "3");
  EXPECT_FALSE(Text(padded, "Other").has_value());
  // The root must be VS_VERSION_INFO.
  EXPECT_FALSE(Text(Block(Table({first}), u"VS_VERSION_INF0"), "First").has_value());
  // A block cut short of its root's length.
  Bytes whole = Block(Table({first}));
  Bytes shortened(whole.begin(), whole.end() - 1);
  EXPECT_FALSE(Text(shortened, "First").has_value());
}

TEST(VersionBlock, KeysAreComparedInFullIgnoringAsciiCase) {
  Bytes block = Block(Table(
      {String(u"Caf\u00e9", u"cafe"), String(u"K\U0001F600", u"emoji"), String(u"Key", u"key")}));
  const struct {
    const char* key;
    bool found;
  } cases[] = {
      {"CAF\xC3\xA9", true},
      {"caf\xC3\xA9", true},
      {"CAF\xC3\x89", false},  // only ASCII letters fold
      {"k\xF0\x9F\x98\x80", true},
      {"KEY", true},
      {"Ke", false},
      {"Keys", false},
      {"Key\\", true},
      {"Key\\Sub", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Text(block, c.key).has_value(), c.found) << c.key;
}

TEST(VersionBlock, BinaryValuesStayAsTheyAre) {
  Bytes block = Block(
      Table({Node(u"Raw", 0, 3, Bytes{'a', 0, 'b'}), Node(u"Long", 0, 0xFFFF, Bytes{'x', 'y'})}));
  Buffer buffer(block);
  Found raw = Lookup(&buffer, "\\StringFileInfo\\040904E4\\Raw");
  ASSERT_EQ(raw.lookup, VersionLookup::kFound);
  EXPECT_EQ(std::string(raw.value, raw.length), std::string("a\0b", 3));
  // A binary value's length is cut at its node's end.
  Found longer = Lookup(&buffer, "\\StringFileInfo\\040904E4\\Long");
  ASSERT_EQ(longer.lookup, VersionLookup::kFound);
  EXPECT_EQ(std::string(longer.value, longer.length), "xy");
  // The path to a node with children gives its value: here none.
  Found table = Lookup(&buffer, "\\StringFileInfo\\040904E4");
  ASSERT_EQ(table.lookup, VersionLookup::kFound);
  EXPECT_EQ(table.length, 0u);
}

// Missing keys are told apart from damage.
TEST(VersionBlock, MissingAndBrokenAreKeptApart) {
  Bytes sound = Block(Table({String(u"Key", u"v")}));
  Bytes damaged = Block(Table({Node(u"Key", 1, 2, Units(u"v"), {}, 7)}));
  Buffer soundBuffer(sound);
  Buffer damagedBuffer(damaged);
  EXPECT_EQ(Lookup(&soundBuffer, "\\StringFileInfo\\040904E4\\Other").lookup,
            VersionLookup::kMissing);
  EXPECT_EQ(Lookup(&damagedBuffer, "\\StringFileInfo\\040904E4\\Other").lookup,
            VersionLookup::kBroken);

  Buffer empty(Bytes{});
  EXPECT_EQ(Lookup(&empty, "\\").lookup, VersionLookup::kBroken);
  ClearVersionBuffer(soundBuffer.bytes.get(), soundBuffer.size);
  EXPECT_EQ(Lookup(&soundBuffer, "\\StringFileInfo\\040904E4\\Key").lookup, VersionLookup::kBroken);
}

// The scratch holds the UTF-8 text of every value at once, at the worst
// expansion (3 bytes for each UTF-16 unit, shortest keys, the last value
// ending at the block's end), and of a value of almost 64 KiB.
TEST(VersionBlock, ConvertedTextsFitAndDontOverlap) {
  std::vector<Bytes> strings;
  std::vector<std::string> expected;
  for (int i = 0; i < 26; i++) {
    std::u16string text(static_cast<size_t>(i), u'\u20ac');
    text += (i % 2 == 0) ? u"\xD800" : u"\xDFFF";  // lone: 3 bytes too
    strings.push_back(RawString(std::u16string(1, static_cast<char16_t>(u'A' + i)),
                                static_cast<uint16_t>(text.size()), text));
    std::string utf8;
    for (int j = 0; j < i; j++) utf8 += "\u20ac";
    expected.push_back(utf8 + "\xEF\xBF\xBD");
  }
  Bytes block = Block(Table(strings));
  Buffer buffer(block);
  const char* values[26];
  for (int i = 0; i < 26; i++) {
    std::string path = std::string("\\StringFileInfo\\040904E4\\") + static_cast<char>('a' + i);
    Found found = Lookup(&buffer, path.c_str());
    ASSERT_EQ(found.lookup, VersionLookup::kFound) << path;
    values[i] = found.value;
  }
  for (size_t i = 0; i < 26; i++) EXPECT_EQ(values[i], expected[i]) << i;

  std::u16string large(32000, u'\u20ac');
  Bytes big = Block(Table({String(u"Big", large)}));
  ASSERT_LE(big.size(), 0xFFFFu);
  std::optional<std::string> text = Text(big, "Big");
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->size(), 3u * 32000);
}

// --- The 16-bit format: no wType, ANSI keys and values ---------------------

// The value found under the 040904E4 table as the bytes the lookup gives,
// its length counted; or nothing.
std::optional<std::string> Value16(const Bytes& block, const char* key) {
  Buffer buffer(block);
  std::string path = std::string("\\StringFileInfo\\040904E4\\") + key;
  Found found = Lookup(&buffer, path.c_str());
  if (found.lookup != VersionLookup::kFound) return std::nullopt;
  EXPECT_EQ(found.value[found.length], '\0') << key;  // always a NUL after it
  return std::string(found.value, found.length);
}

// Values are Windows-1252, converted byte for byte to UTF-8; the length
// counts all the converted bytes.
TEST(VersionBlock16, ValuesAreWindows1252InUtf8) {
  using namespace std::string_literals;
  const struct {
    const char* what;
    Bytes string;
    std::string value;  // with the length the lookup gives
  } cases[] = {
      {"text and its NUL", Node16("Key", "Acme\0"s), "Acme\0"s},
      {"a byte of Latin-1's range", Node16("Key", "\xA9 1992\0"s), "\xC2\xA9 1992\0"s},
      {"bytes 0x80-0x9F and 0xFF", Node16("Key", "\x80\x85\x9F\xFF\0"s),
       "\xE2\x82\xAC\xE2\x80\xA6\xC5\xB8\xC3\xBF\0"s},
      {"a byte 1252 leaves undefined", Node16("Key", "\x81\0"s), "\xC2\x81\0"s},
      {"the most a value can grow", Node16("Key", std::string(40, '\x80')),
       [] {
         std::string euros;
         for (int i = 0; i < 40; i++) euros += "\xE2\x82\xAC";
         return euros;
       }()},
      {"length leaves out the NUL", Node16("Key", "Acme"), "Acme"},
      {"length 0", Node16("Key", "Acme\0"s, {}, kComputed, 0), ""},
      {"length past the node", Node16("Key", "Acme", {}, kComputed, 0xFFFF), "Acme"},
      {"no room for the value", Node16("Key", "", {}, kComputed, 5), ""},
  };
  for (const auto& c : cases) {
    // A sibling after it: a value cut at its node's end never shows it.
    Bytes block = Block16({c.string, Node16("Next", "XYZ\0"s)});
    EXPECT_EQ(Value16(block, "Key").value_or("<not found>"), c.value) << c.what;
    EXPECT_EQ(Value16(block, "Next").value_or("<not found>"), "XYZ\0"s) << c.what;
  }
}

TEST(VersionBlock16, KeysInFullIgnoringAsciiCaseUnderTheRightRoot) {
  Bytes block = Around16(Node16("Middle", "m"));
  const struct {
    const char* key;
    bool found;
  } cases[] = {
      {"FIRST", true},
      {"middle", true},
      {"Las", false},
      {"Lasts", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Finds(block, c.key), c.found) << c.key;
  Bytes wrongRoot = Node16("VS_VERSION_INF0", "", {Node16("StringFileInfo", "")});
  Buffer buffer(wrongRoot);
  EXPECT_EQ(Lookup(&buffer, "\\").lookup, VersionLookup::kBroken);
}

// Which format a block is read in: the root's bytes 4 and 5 are the wType
// of the 32-bit format (0 or 1), or else the start of a 16-bit root's key.
TEST(VersionBlock16, FormatByTheRootsWType) {
  Bytes block32 = Block(Table({String(u"Key", u"v")}));
  for (uint16_t type : {uint16_t{0}, uint16_t{1}, uint16_t{2}, uint16_t{0x4141}}) {
    Bytes block = block32;
    block[4] = static_cast<uint8_t>(type);
    block[5] = static_cast<uint8_t>(type >> 8);
    EXPECT_EQ(Text(block, "Key").has_value(), type <= 1) << type;
  }
  EXPECT_EQ(Value16(Block16({Node16("Key", "v")}), "Key").value_or("<not found>"), "v");
}

// The check before the system's lookup: the path QueryVersionBuffer
// follows, and more damage besides where the system's lookup differs.
TEST(VersionBlock, CheckVersionPathForTheSystem) {
  using namespace std::string_literals;
  const struct {
    const char* what;
    Bytes block;
    VersionLookup query;  // QueryVersionBuffer
    VersionLookup check;  // CheckVersionPath
  } cases[] = {
      {"sound", Block(Table({String(u"Key", u"v")})), VersionLookup::kFound, VersionLookup::kFound},
      {"missing", Block(Table({String(u"Other", u"v")})), VersionLookup::kMissing,
       VersionLookup::kMissing},
      {"a damaged sibling first",
       Block(Table({Node(u"Bad", 1, 2, Units(u"v"), {}, 7), String(u"Key", u"v")})),
       VersionLookup::kBroken, VersionLookup::kBroken},
      {"a key the system may fold to the one sought first",
       Block(Table({String(u"K\u212Ay", u"kelvin"), String(u"Key", u"v")})), VersionLookup::kFound,
       VersionLookup::kBroken},
      {"a non-ASCII key of another length first",
       Block(Table({String(u"K\u212A", u"kelvin"), String(u"Key", u"v")})), VersionLookup::kFound,
       VersionLookup::kFound},
      {"a text without a NUL in its node", Block(Table({RawString(u"Key", 1, u"v")})),
       VersionLookup::kFound, VersionLookup::kBroken},
      {"16-bit, sound", Block16({Node16("Key", "v\0"s)}), VersionLookup::kFound,
       VersionLookup::kFound},
      {"16-bit, a byte the system may fold first",
       Block16({Node16("K\xDDy", "x\0"s), Node16("Key", "v\0"s)}), VersionLookup::kFound,
       VersionLookup::kBroken},
      {"16-bit, without a NUL in its node", Block16({Node16("Key", "v")}), VersionLookup::kFound,
       VersionLookup::kBroken},
  };
  for (const auto& c : cases) {
    Buffer buffer(c.block);
    const char* path = "\\StringFileInfo\\040904E4\\Key";
    EXPECT_EQ(Lookup(&buffer, path).lookup, c.query) << c.what;
    // Over the block alone, with more bytes of a buffer after it.
    Bytes bytes = c.block;
    bytes.resize(bytes.size() + 64, 0xEE);
    EXPECT_EQ(CheckVersionPath(bytes.data(), static_cast<uint32_t>(bytes.size()), path), c.check)
        << c.what;
  }
  // A root that runs past the bytes given.
  Bytes block = Block(Table({String(u"Key", u"v")}));
  EXPECT_EQ(
      CheckVersionPath(block.data(), static_cast<uint32_t>(block.size() - 1), "\\StringFileInfo"),
      VersionLookup::kBroken);
}

TEST(VersionReader, RangesOutsideTheSourceAreRefused) {
  uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  PeMemory memory = {bytes, sizeof bytes};
  CountingPeSource counting;
  PeSource source = CountedPeSource(&counting, MemoryPeSource(&memory));
  uint8_t out[8];
  EXPECT_FALSE(ReadPeBytes(source, 7, out, 2));
  EXPECT_FALSE(ReadPeBytes(source, 9, out, 0));
  EXPECT_FALSE(ReadPeBytes(source, UINT64_MAX, out, 2));
  EXPECT_EQ(counting.calls, 0u);
  EXPECT_TRUE(ReadPeBytes(source, 6, out, 2));
  EXPECT_EQ(out[1], 8);
}

}  // namespace
