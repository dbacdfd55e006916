// What differs between the Linux and the Windows build, one test per
// difference (the table is in tests/target.h).  The WindowsFormTest cases pin
// each function that derives the Windows build's output from the Linux
// build's; the BuildsTest cases run the build under test and state, for each
// difference, what the Linux build writes and what the Windows build writes
// instead.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "tests/golden_util.h"
#include "tests/pe_damage.h"
#include "tests/target.h"
#include "tests/test_util.h"

namespace {

// US Eastern rules, and the two fixed offsets they switch between.
const char kZone[] = "EST5EDT,M3.2.0,M11.1.0";
const char kStandard[] = "EST5";
const char kDaylight[] = "EDT4";
const long long kJanuary = 978671100;  // 2001-01-05 05:05 UTC: 1/5/2001 0:5 in kZone
const long long kJuly = 994219200;     // 2001-07-04 04:00 UTC: 7/4/2001 0:0 in kZone

// Sets FILETALLY_TARGET for the scope of a test of the derivations.
class ScopedTarget {
 public:
  explicit ScopedTarget(const char* target) {
    const char* saved = getenv("FILETALLY_TARGET");
    had_ = saved != nullptr;
    if (had_) saved_ = saved;
    if (target != nullptr) {
      setenv("FILETALLY_TARGET", target, 1);
    } else {
      unsetenv("FILETALLY_TARGET");
    }
  }
  ~ScopedTarget() {
    if (had_) {
      setenv("FILETALLY_TARGET", saved_.c_str(), 1);
    } else {
      unsetenv("FILETALLY_TARGET");
    }
  }

 private:
  bool had_ = false;
  std::string saved_;
};

// What the console shows of an entry with this path and digest.
std::string EchoOf(const std::string& path, const std::string& digest) {
  return ShownLines(path + "\n" + digest + "\n" + digest + "\n");
}

// The zone of fixed offset that kZone is in now.
const char* ZoneInForceNow() {
  return LocalTimeIn(time(nullptr), kZone).tm_isdst > 0 ? kDaylight : kStandard;
}

TEST(WindowsFormTest, LineEndsPathsAndText) {
  struct Case {
    std::string (*derive)(const std::string&);
    std::string linuxForm;
    std::string windowsForm;
  } cases[] = {
      {ShownLines, "a\nb\n\n", "a\r\nb\r\n\r\n"},
      {ShownLines, "no line end", "no line end"},
      {ShownPath, "/tmp/x/lib.dll/a.txt", "Z:\\tmp\\x\\lib.dll\\a.txt"},
      {ShownPath, "/", "Z:\\"},
      {ShownPath, "relative/name", "relative/name"},  // only absolute paths move to Z:
      // Code page 1252: Latin-1 where Unicode has it, its own letters at 0x80
      // to 0x9F, and '?' for each UTF-16 unit of anything else.
      {ShownText, "\xC2\xA9 Caf\xC3\xA9 Zo\xC3\xAB", "\xA9 Caf\xE9 Zo\xEB"},
      {ShownText, "\xE2\x84\xA2 \xE2\x82\xAC \xC5\x93", "\x99 \x80 \x9C"},  // ™ € œ
      {ShownText, "\xF0\x9D\x84\x9E", "??"},                                // U+1D11E
      {ShownText, "\xE4\xB8\xAD \xC4\x80", "? ?"},                          // 中 Ā
      {ShownText, "plain ASCII, 1/5/2001", "plain ASCII, 1/5/2001"},
  };
  for (const Case& c : cases) {
    {
      ScopedTarget linux(nullptr);
      EXPECT_EQ(c.linuxForm, c.derive(c.linuxForm));
    }
    ScopedTarget windows("windows");
    EXPECT_EQ(c.windowsForm, c.derive(c.linuxForm));
  }
  // A path the Windows build shows leads back to the Linux path.
  ScopedTarget windows("windows");
  EXPECT_EQ("/tmp/x/a.txt", LinuxPathOf("Z:\\tmp\\x\\a.txt"));
  EXPECT_EQ("/", LinuxPathOf("Z:\\"));
}

TEST(WindowsFormTest, CreationTimeSource) {
  {
    ScopedTarget linux(nullptr);
    EXPECT_EQ(kJanuary, CreationSeconds(kJanuary, kJuly));  // the birth time
    EXPECT_EQ(kJuly, CreationSeconds(0, kJuly));            // none: the last write
  }
  ScopedTarget windows("windows");
  EXPECT_EQ(kJuly, CreationSeconds(kJanuary, kJuly));
  EXPECT_EQ(kJuly, CreationSeconds(0, kJuly));
}

TEST(WindowsFormTest, OffsetFromUtc) {
  {
    // The offset in force at that time: EST in January, EDT in July.
    ScopedTarget linux(nullptr);
    EXPECT_EQ("1/5/2001 0:5", ShownStamp(kJanuary, kZone));
    EXPECT_EQ("7/4/2001 0:0", ShownStamp(kJuly, kZone));
    EXPECT_EQ("7/4/2001 0:0", ShownStampOf("7/4/2001 0:0", kZone));
  }
  // The offset in force now, for either time.
  ScopedTarget windows("windows");
  const char* now = ZoneInForceNow();
  EXPECT_EQ(Stamp(kJanuary, now), ShownStamp(kJanuary, kZone));
  EXPECT_EQ(Stamp(kJuly, now), ShownStamp(kJuly, kZone));
  EXPECT_EQ(Stamp(kJanuary, now), ShownStampOf("1/5/2001 0:5", kZone));
  EXPECT_EQ(Stamp(kJuly, now), ShownStampOf("7/4/2001 0:0", kZone));
}

TEST(WindowsFormTest, GoldenFormIsDerivedPieceByPiece) {
  const std::string root = "/tmp/base";
  Inventory linuxForm{0,
                      "Filename: @ROOT@/t/a.exe\nSize: 1 bytes\nCreation Time: @BORN@\n"
                      "Last Access Time: 1/5/2001 0:5\nLast Write Time: 7/4/2001 0:0\n"
                      "LegalCopyright: \xC2\xA9 x/y\nMD5 Hash: 00\n\n",
                      "Filename:, Size:\n@ROOT@/t/a.exe, 1, @BORN@, 1/5/2001 0:5, "
                      "7/4/2001 0:0, \xC2\xA9 x/y, 00\n",
                      "@ROOT@/t/a.exe\n00\n00\n"};
  ScopedTarget windows("windows");
  const char* now = ZoneInForceNow();
  const std::string access = Stamp(kJanuary, now), write = Stamp(kJuly, now);
  Inventory shown = ShownGolden(linuxForm, root, kZone);
  EXPECT_EQ(
      "Filename: @ROOT@\\t\\a.exe\r\nSize: 1 bytes\r\nCreation Time: @BORN@\r\n"
      "Last Access Time: " +
          access + "\r\nLast Write Time: " + write +
          "\r\n"
          "LegalCopyright: \xA9 x/y\r\nMD5 Hash: 00\r\n\r\n",
      shown.text);
  EXPECT_EQ("Filename:, Size:\r\n@ROOT@\\t\\a.exe, 1, @BORN@, " + access + ", " + write +
                ", \xA9 x/y, 00\r\n",
            shown.csv);
  EXPECT_EQ("@ROOT@\\t\\a.exe\r\n00\r\n00\r\n", shown.console);
}

class BuildsTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    root_ = Path("tree");
    MakeDirs(root_);
    MakeDirs(Path("reports"));
  }

  // A file in the tree, with its access and write times.
  void MakeFile(const std::string& name, const std::string& contents) {
    WriteFile(root_ + "/" + name, contents);
    SetTimes(root_ + "/" + name, kJanuary, kJuly);
  }

  Inventory Run(const std::string& mask) {
    return RunInventory(root_, mask, kZone, Path("reports"));
  }

  // The bare names the text report has records for.
  std::set<std::string> Reported(const Inventory& run) {
    std::set<std::string> names;
    for (const std::string& record : TextRecords(run.text)) {
      std::string path = LinuxPathOf(PathOf(record));
      names.insert(path.substr(path.rfind('/') + 1));
    }
    return names;
  }

  // The value of a line of the text report ("label: value").
  static std::string Line(const Inventory& run, const std::string& label) {
    size_t at = run.text.find(label + ": ");
    if (at == std::string::npos) return "(no " + label + " line)";
    at += label.size() + 2;
    return run.text.substr(at, run.text.find_first_of("\r\n", at) - at);
  }

  std::string root_;
};

TEST_F(BuildsTest, LineEnds) {
  // Linux: LF.  Windows: CR LF in both reports and on the console, a
  // version string's own line break included.
  MakeFile("tool.exe", ReadFile(SourcePath("tests/fixtures/version/full64.exe")));
  Inventory run = Run("*.exe");
  ASSERT_EQ(0, run.status);
  const std::string lineEnd = WindowsBuild() ? "\r\n" : "\n";
  for (const std::string& output : {run.text, run.csv, run.console}) {
    ASSERT_FALSE(output.empty());
    EXPECT_EQ(lineEnd, output.substr(output.size() - lineEnd.size()));
    size_t lines = 0, bare = 0;
    for (size_t i = 0; i < output.size(); i++) {
      if (output[i] != '\n') continue;
      lines++;
      if (i == 0 || output[i - 1] != '\r') bare++;
    }
    EXPECT_EQ(WindowsBuild() ? 0u : lines, bare) << output;
  }
  EXPECT_NE(std::string::npos,
            run.text.find("Comments: Line one" + lineEnd + "Line two" + lineEnd));
}

TEST_F(BuildsTest, PathForm) {
  // Linux: the path as Linux names it.  Windows: on drive Z:, with '\'.
  MakeDirs(root_ + "/sub");
  WriteFile(root_ + "/sub/a.txt", "a");
  Inventory run = Run("a.txt");
  ASSERT_EQ(0, run.status);
  std::string shown = root_ + "/sub/a.txt";
  if (WindowsBuild()) {
    std::replace(shown.begin(), shown.end(), '/', '\\');
    shown = "Z:" + shown;
  }
  EXPECT_EQ(ShownPath(root_ + "/sub/a.txt"), shown);
  EXPECT_EQ(shown, Line(run, "Filename"));
  EXPECT_EQ(0u, run.console.find(shown + (WindowsBuild() ? "\r\n" : "\n")));
  EXPECT_NE(std::string::npos, run.csv.find("\n" + shown + ", 1, "));
}

TEST_F(BuildsTest, VersionStringsInTheSystemCodePage) {
  // Linux: the UTF-16 strings as UTF-8.  Windows: as the VERSION library
  // converts them to the ANSI code page, 1252 here.
  MakeFile("tool.exe", ReadFile(SourcePath("tests/fixtures/version/full32.exe")));
  Inventory run = Run("*.exe");
  ASSERT_EQ(0, run.status);
  struct Case {
    const char* label;
    const char* linuxForm;
    const char* windowsForm;
  } cases[] = {
      {"LegalCopyright", "\xC2\xA9 2024 Example Corp.", "\xA9 2024 Example Corp."},
      {"ProductName", "Caf\xC3\xA9 Inventory", "Caf\xE9 Inventory"},
      {"LegalTrademarks", "Example\xC2\xAE and Fixture\xE2\x84\xA2", "Example\xAE and Fixture\x99"},
      {"SpecialBuild", "Zo\xC3\xAB's build \xF0\x9D\x84\x9E", "Zo\xEB's build ??"},
      {"FileVersion", "1.2.3.4", "1.2.3.4"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WindowsBuild() ? c.windowsForm : c.linuxForm, Line(run, c.label)) << c.label;
    EXPECT_EQ(ShownText(c.linuxForm), Line(run, c.label)) << c.label;
  }
}

TEST_F(BuildsTest, BlockOfThe16BitFormatAlikeOnBoth) {
  // A version block in the 16-bit format holds Windows-1252 strings: the
  // Linux build converts them to UTF-8 like every string it writes, the
  // Windows build writes them as the system gives them, in its code page
  // (here the copyright sign, 0xA9 in code page 1252).
  MakeFile("old.exe", ReadFile(SourcePath("tests/fixtures/version/old_format.exe")));
  Inventory run = Run("*.exe");
  ASSERT_EQ(0, run.status);
  EXPECT_EQ("Old Format Ltd.", Line(run, "Company Name"));
  EXPECT_EQ(ShownText("\xC2\xA9 1992 Old Format Ltd."), Line(run, "LegalCopyright"));
  EXPECT_EQ("", Line(run, "Comments"));
}

TEST_F(BuildsTest, ValueLengthsThatAreNotTheTextsAlikeOnBoth) {
  // No difference: a text value is its length's units up to the first NUL
  // within them, never more.  The Windows VERSION library's lookup says
  // length 0 for a value whose stated length runs past the block (its
  // conversion finds no room), though the text is there up to its NUL; for
  // a length shorter than the text it converts that many units and leaves
  // what its buffer held before behind them.
  MakeFile("short.exe", ReadFile(SourcePath("tests/fixtures/version/short_lengths.exe")));
  MakeFile("again.exe", ReadFile(SourcePath("tests/fixtures/version/short_lengths.exe")));
  Inventory run = Run("*.exe");
  ASSERT_EQ(0, run.status);
  std::vector<std::string> records = TextRecords(run.text);
  ASSERT_EQ(2u, records.size());
  for (const std::string& record : records) {
    Inventory one = {0, record, "", ""};
    EXPECT_EQ("short", Line(one, "Company Name")) << record;
    EXPECT_EQ("sho", Line(one, "File Description")) << record;
    EXPECT_EQ("", Line(one, "ProductName")) << record;
    EXPECT_EQ("1.2", Line(one, "FileVersion")) << record;
  }
}

TEST_F(BuildsTest, DamagedVersionBlocks) {
  // Linux: a string at or after damage has no value.  Windows: the same,
  // and more strictly where the system's VERSION library reads otherwise.
  // A key before the one sought that the system might take for it (here
  // "FileVersion" with a dotless i, in place of "CompanyName") fails that
  // lookup; another language that the system might take instead of the
  // one read, with its data outside the file, leaves every lookup to fail.
  std::string full = ReadFile(SourcePath("tests/fixtures/version/full32.exe"));
  const std::string company("C\0o\0m\0p\0a\0n\0y\0N\0a\0m\0e\0", 22);
  const std::string folded("F\0\x31\x01l\0e\0V\0e\0r\0s\0i\0o\0n\0", 22);
  ASSERT_NE(std::string::npos, full.find(company));
  full.replace(full.find(company), company.size(), folded);
  MakeFile("folded.exe", full);
  std::string languages = ReadFile(SourcePath("tests/fixtures/version/two_languages.exe"));
  Bytes bytes(languages.begin(), languages.end());
  Put32(&bytes, FindLayout(bytes).dataEntry, 0xFFFFFFF0);  // German, listed first
  MakeFile("languages.exe", std::string(bytes.begin(), bytes.end()));

  Inventory run = Run("*.exe");
  ASSERT_EQ(0, run.status);
  std::set<std::string> lines;
  for (const std::string& record : TextRecords(run.text)) {
    std::string path = LinuxPathOf(PathOf(record));
    std::string name = path.substr(path.rfind('/') + 1);
    Inventory one = {0, record, "", ""};
    lines.insert(name + ": " + Line(one, "Company Name") + " | " + Line(one, "FileVersion"));
  }
  std::set<std::string> expected = {WindowsBuild() ? "folded.exe: (no Company Name line) | "
                                                   : "folded.exe: (no Company Name line) | 1.2.3.4",
                                    // A missing Company Name is "Company Name:", without the space.
                                    WindowsBuild()
                                        ? "languages.exe: (no Company Name line) | "
                                        : "languages.exe: English Resource Inc. | 7.0 en"};
  EXPECT_EQ(expected, lines);
}

TEST_F(BuildsTest, NamesInTheSystemCodePage) {
  // Linux: a name's bytes as they are (UTF-8 here).  Windows: the name in
  // the ANSI code page, and the file is read by its name as listed (names
  // outside the code page: exact_paths_test).
  const std::string name = "caf\xC3\xA9.txt";
  MakeFile(name, "x");
  Inventory run = Run("caf*");
  ASSERT_EQ(0, run.status);
  std::string shown = ShownText(ShownPath(root_ + "/" + name));
  if (WindowsBuild()) {
    EXPECT_NE(std::string::npos, shown.find("caf\xE9.txt"));
  }
  EXPECT_EQ(shown, Line(run, "Filename"));
  EXPECT_EQ("9dd4e461268c8034f5c8564e155c67a6", Line(run, "MD5 Hash"));
}

TEST_F(BuildsTest, CreationTimeSource) {
  // Linux: the birth time where the file system keeps one.  Windows (under
  // Wine): the last write time, whatever the birth time.
  MakeFile("a.bin", "a");
  Inventory run = Run("a.bin");
  ASSERT_EQ(0, run.status);
  long long birth = BirthTime(root_ + "/a.bin");
  EXPECT_EQ(ShownStamp(CreationSeconds(birth, kJuly), kZone), Line(run, "Creation Time"));
  if (WindowsBuild()) {
    EXPECT_EQ(Line(run, "Last Write Time"), Line(run, "Creation Time"));
  }
  if (!WindowsBuild() && birth != 0) {
    EXPECT_NE(Line(run, "Last Write Time"), Line(run, "Creation Time"));
  }
}

TEST_F(BuildsTest, OffsetFromUtc) {
  // Linux: each time in the offset in force at that time (EST in January,
  // EDT in July).  Windows: both in the offset in force as the tool runs.
  MakeFile("a.bin", "a");
  Inventory run = Run("a.bin");
  ASSERT_EQ(0, run.status);
  const char* now = ZoneInForceNow();
  EXPECT_EQ(WindowsBuild() ? Stamp(kJanuary, now) : "1/5/2001 0:5", Line(run, "Last Access Time"));
  EXPECT_EQ(WindowsBuild() ? Stamp(kJuly, now) : "7/4/2001 0:0", Line(run, "Last Write Time"));
}

TEST_F(BuildsTest, DanglingLink) {
  // Linux: reported with the link's own size and times, without a digest.
  // Windows (under Wine): the search doesn't list it.
  ASSERT_EQ(0, symlink("nowhere", (root_ + "/dangling").c_str()));
  MakeFile("file", "x");
  Inventory run = Run("*");
  ASSERT_EQ(0, run.status);
  // "." and ".." are reported by the names of the tree and of its parent.
  std::set<std::string> expected = {"tree", dir_.substr(dir_.rfind('/') + 1), "file"};
  if (!WindowsBuild()) expected.insert("dangling");
  EXPECT_EQ(expected, Reported(run));
  EXPECT_EQ(WindowsBuild(), !ListedBySearch(root_ + "/dangling"));
}

TEST_F(BuildsTest, NamesOfDosDevicesAlikeOnBoth) {
  // No difference: a file whose bare name the Windows system would take
  // for its device (NUL, a serial port), in any directory and with any
  // extension, is the directory's file, opened by its full path in the
  // form that the system takes as written, and digested.
  const char* const devices[] = {"COM1", "nul.txt", "Aux", "con .log"};
  const char* const files[] = {"COM10", "nulled"};
  for (const char* name : devices) MakeFile(name, "x");
  for (const char* name : files) MakeFile(name, "x");
  Inventory run = Run("*");
  ASSERT_EQ(0, run.status);
  const std::string digest = "9dd4e461268c8034f5c8564e155c67a6";
  size_t digests = 0;
  for (size_t at = run.csv.find(digest); at != std::string::npos;
       at = run.csv.find(digest, at + 1)) {
    digests++;
  }
  EXPECT_EQ(6u, digests) << run.csv;
  for (const char* name : devices) {
    EXPECT_NE(std::string::npos,
              run.csv.find(ShownLines("\n" + ShownPath(root_ + "/" + name) + ", 1, ")))
        << name;
  }
}

TEST_F(BuildsTest, PathLengthAlikeOnBoth) {
  // No difference: full paths of any length, past MAX_PATH (260) and the
  // reports' 256-byte buffer too, are shown whole, without the line of
  // underscores, and the files are read (longer ones: exact_paths_test).
  const std::string dir = root_ + "/" + std::string(150, 'd');
  MakeDirs(dir);
  const size_t base = ShownPath(dir).size() + 1;
  const std::string fits = std::string(257 - base - 4, 'f') + ".bin";
  const std::string longer = std::string(300 - base - 4, 'g') + ".bin";
  WriteFile(dir + "/" + fits, "x");
  WriteFile(dir + "/" + longer, "x");
  Inventory run = Run("*.bin");
  ASSERT_EQ(0, run.status);
  const std::string digest = "9dd4e461268c8034f5c8564e155c67a6";
  const std::string files[] = {dir + "/" + fits, dir + "/" + longer};
  for (const std::string& file : files) {
    const std::string path = ShownPath(file);
    EXPECT_NE(std::string::npos, run.text.find(ShownLines("Filename: " + path + "\n")));
    EXPECT_NE(std::string::npos, run.csv.find(ShownLines("\n" + path + ", 1, ")));
    EXPECT_NE(std::string::npos, run.console.find(EchoOf(path, digest)));
  }
  EXPECT_EQ(std::string::npos, run.text.find(std::string(74, '_')));
  ASSERT_EQ(2u, TextRecords(run.text).size());
  for (const std::string& record : TextRecords(run.text)) {
    EXPECT_NE(std::string::npos, record.find(ShownLines("MD5 Hash: " + digest + "\n"))) << record;
  }
}

TEST_F(BuildsTest, DirectoriesPastThePathLimitAlikeOnBoth) {
  // No difference: a directory whose full path is 260 characters or more
  // is walked, its entries reported at their full paths, a PE file there
  // with its version values.
  const std::string outer = root_ + "/" + std::string(150, 'o');
  const std::string inner = outer + "/" + std::string(120, 'i');
  MakeDirs(inner + "/deeper");
  ASSERT_GE(ShownPath(inner).size(), 260u);
  WriteFile(inner + "/tool.exe", ReadFile(SourcePath("tests/fixtures/version/full32.exe")));
  WriteFile(inner + "/deeper/deep.exe", "x");
  Inventory run = Run("*.exe");
  ASSERT_EQ(0, run.status);
  EXPECT_NE(std::string::npos,
            run.text.find(ShownLines("Filename: " + ShownPath(inner + "/tool.exe") + "\n")))
      << run.text;
  EXPECT_NE(std::string::npos, run.text.find(ShownLines("Company Name: Example Corp.\n")))
      << run.text;
  EXPECT_NE(std::string::npos,
            run.text.find(ShownLines("Filename: " + ShownPath(inner + "/deeper/deep.exe") + "\n")))
      << run.text;
  EXPECT_EQ(std::string::npos, run.text.find(std::string(74, '_')));
  EXPECT_EQ(2u, TextRecords(run.text).size());
}

TEST_F(BuildsTest, VersionBlockPastWinesPathLimit) {
  // Linux: a PE file's version lines at any path length.  Windows under
  // Wine (8.0): the VERSION library opens the file by its path, which Wine
  // can't open past 4,096 bytes of the Linux path, so a PE file there has
  // no version block; it is still located and digested.  (The directories
  // are made one level at a time: Linux takes no longer path in one call.)
  int fd = open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::string dir = root_;
  for (int level = 0; dir.size() <= 4200; level++) {
    const std::string name = std::string(196, 'd') + std::to_string(1000 + level);
    ASSERT_EQ(0, mkdirat(fd, name.c_str(), 0755));
    int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    ASSERT_GE(next, 0);
    fd = next;
    dir += "/" + name;
  }
  const std::string pe = ReadFile(SourcePath("tests/fixtures/version/full64.exe"));
  int file = openat(fd, "deep.exe", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(file, 0);
  ASSERT_EQ(static_cast<ssize_t>(pe.size()), write(file, pe.data(), pe.size()));
  close(file);
  close(fd);
  Inventory run = Run("*.exe");
  ASSERT_EQ(0, run.status);
  ASSERT_EQ(1u, TextRecords(run.text).size());
  EXPECT_EQ(0u, run.text.find(ShownLines("Filename: " + ShownPath(dir + "/deep.exe") + "\n")));
  EXPECT_EQ("49cf43612f45e273ca8cd93bdf007c69", Line(run, "MD5 Hash"));
  EXPECT_EQ(WindowsBuild() ? "(no Company Name line)" : "Example Corp.", Line(run, "Company Name"));
}

TEST_F(BuildsTest, ValueOfLengthZeroIsEmptyOnBoth) {
  // No difference: a value whose length is 0 is empty.  The Windows
  // VERSION library finds such a value but writes no text for it, so the
  // reports go by its length, never by what the buffer held before.
  std::string exe = ReadFile(SourcePath("tests/fixtures/version/full64.exe"));
  const std::string key("P\0r\0i\0v\0a\0t\0e\0B\0u\0i\0l\0d\0\0\0", 26);
  size_t at = exe.find(key);
  ASSERT_NE(std::string::npos, at);
  ASSERT_EQ(1, exe[at - 4]);  // wValueLength: the terminator alone
  exe[at - 4] = 0;
  // More files with the same block, so that the block's buffer is likely to
  // be one that held text before.
  for (const char* name : {"a.exe", "b.exe", "c.exe", "d.exe"}) MakeFile(name, exe);
  Inventory run = Run("*.exe");
  ASSERT_EQ(0, run.status);
  ASSERT_EQ(4u, TextRecords(run.text).size());
  for (const std::string& record : TextRecords(run.text)) {
    EXPECT_NE(std::string::npos, record.find(ShownLines("\nPrivateBuild: \nSpecialBuild: ")))
        << record;
  }
  for (const std::string& row : CsvRows(run.csv, ShownPath(root_))) {
    if (row.compare(0, 9, "Filename:") == 0) continue;
    EXPECT_NE(std::string::npos, row.find(", , Zo")) << row;  // PrivateBuild, then SpecialBuild
  }
}

TEST_F(BuildsTest, MaskRules) {
  // The Windows build's search is the system's: a mask is also matched
  // against a name's 8.3 short name, so "*.dll" takes in "core.dllx"
  // (short name CORE~xxx.DLL).  The Linux build matches names only, and
  // does not emulate short names.
  for (const char* name : {"core.dll", "core.dllx", "core.dl", "dll"}) MakeFile(name, "x");
  Inventory run = Run("*.dll");
  ASSERT_EQ(0, run.status);
  std::set<std::string> expected = {"core.dll"};
  if (WindowsBuild()) expected.insert("core.dllx");
  EXPECT_EQ(expected, Reported(run));
}

TEST_F(BuildsTest, MaskReachesTheToolUnexpanded) {
  // No shell and no C runtime expands the mask on the command line: names
  // in the directory the tool starts in that match it change nothing.
  MakeFile("in-tree.bin", "x");
  WriteFile(Path("reports/here.bin"), "x");
  WriteFile(Path("reports/there.bin"), "x");
  ToolRun run = RunTool({root_, "*.bin", "out.txt", "out.csv"}, Path("reports"));
  EXPECT_EQ(0, run.status);
  EXPECT_EQ(ShownLines(ShownPath(root_ + "/in-tree.bin") +
                       "\n9dd4e461268c8034f5c8564e155c67a6\n9dd4e461268c8034f5c8564e155c67a6\n"),
            run.output);
}

}  // namespace
