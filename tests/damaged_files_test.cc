// The tool over damaged copies of the PE fixtures (tests/pe_damage.h):
// whatever the bytes, every file is reported and the run ends with status
// 0.  Run against the Windows build (tests/target.h), this shows that no
// damaged file reaches the system's VERSION library: a file our reader
// finds without a version block has no version lines, and a block that
// the system must not be given has all twelve lines empty.
#include <dirent.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "pe/pe_file.h"
#include "pe/version_block.h"
#include "tests/golden_util.h"
#include "tests/pe_damage.h"
#include "tests/target.h"
#include "tests/test_util.h"

namespace {

// The version lines of a block whose lookups all fail.
const char kAllEmpty[] =
    "Company Name:\nFile Description: \nFileVersion: \nInternalName: \nLegalCopyright:\n"
    "OriginalFilename: \nProductName: \nProductVersion: \nComments: \nLegalTrademarks: \n"
    "PrivateBuild: \nSpecialBuild: \nMD5 Hash: ";

std::vector<std::string> FixtureNames() {
  std::vector<std::string> names;
  DIR* dir = opendir(SourcePath("tests/fixtures/version").c_str());
  if (dir == nullptr) return names;
  while (struct dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".exe") == 0) names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// A damaged copy in the tree, and what our reader says of it.
struct Made {
  PeVersionCheck check;
  bool rootCut;  // the block's root runs past its data: every lookup fails
};

Made Examine(const Bytes& bytes) {
  PeMemory memory = {bytes.data(), bytes.size()};
  PeSource source = MemoryPeSource(&memory);
  PeVersionLocation location;
  Made made = {CheckPeVersionForSystem(source), false};
  if (FindPeVersionBlock(source, &location) == PeVersionFind::kFound) {
    made.rootCut = location.length < 2 || Le16(bytes, location.offset) > location.length;
  }
  return made;
}

class DamagedFilesTest : public TempDirTest {};

TEST_F(DamagedFilesTest, EveryFileIsReportedAndTheRunEndsWithStatus0) {
  const std::string root = Path("tree");
  const std::string rootSlash = root + "/";
  MakeDirs(root);
  MakeDirs(Path("reports"));
  std::map<std::string, Made> made;
  for (const std::string& fixture : FixtureNames()) {
    std::string contents = ReadFile(SourcePath("tests/fixtures/version/" + fixture));
    const std::string stem = fixture.substr(0, fixture.size() - 4) + "-";
    for (const DamagedCopy& copy : DamagedCopies(Bytes(contents.begin(), contents.end()))) {
      std::string name = stem;
      name += copy.what;
      name += ".exe";
      WriteFile(rootSlash + name, std::string(copy.bytes.begin(), copy.bytes.end()));
      made[name] = Examine(copy.bytes);
    }
  }
  // The corpus reaches each answer of the check.
  std::map<PeVersionCheck, int> counts;
  for (const auto& entry : made) counts[entry.second.check]++;
  EXPECT_GT(counts[PeVersionCheck::kNoBlock], 20);
  EXPECT_GT(counts[PeVersionCheck::kLookupsFail], 20);
  EXPECT_GT(counts[PeVersionCheck::kSound], 20);

  RunRecord run = RunInventory(root, "*.exe", "UTC", Path("reports"));
  ASSERT_EQ(0, run.status) << run.console.substr(
      run.console.size() > 2000 ? run.console.size() - 2000 : 0);
  std::vector<std::string> records = TextRecords(run.text);
  EXPECT_EQ(made.size(), records.size());
  EXPECT_EQ(made.size() + 1, CsvRows(run.csv, ShownPath(root)).size());  // and the header
  EXPECT_EQ(made.size(), ConsoleGroups(run.console, ShownPath(root)).size());

  std::map<std::string, std::string> byName;
  for (const std::string& record : records) {
    std::string path = LinuxPathOf(PathOf(record));
    byName[path.substr(path.rfind('/') + 1)] = record;
  }
  for (const auto& entry : made) {
    auto found = byName.find(entry.first);
    if (found == byName.end()) {
      ADD_FAILURE() << entry.first << " is not reported";
      continue;
    }
    const std::string& record = found->second;
    bool versionLines = record.find(ShownLines("\nCompany Name:")) != std::string::npos;
    // The Windows build asks the system about a sound file, and takes its
    // word for whether there is a version block.
    if (entry.second.check == PeVersionCheck::kNoBlock) {
      EXPECT_FALSE(versionLines) << entry.first;
    } else if (!WindowsBuild() || entry.second.check == PeVersionCheck::kLookupsFail) {
      EXPECT_TRUE(versionLines) << entry.first;
    }
    // Another language the system could take is damaged: only the
    // Windows build leaves every lookup to fail.
    if (entry.second.rootCut ||
        (WindowsBuild() && entry.second.check == PeVersionCheck::kLookupsFail)) {
      EXPECT_NE(std::string::npos, record.find(ShownLines(kAllEmpty))) << entry.first << "\n"
                                                                       << record;
    }
  }
}

}  // namespace
