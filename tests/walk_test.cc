// The walk, observed through what it hands on for each entry: the test's
// own callback records each call; the entries' facts come from the real
// reader.

#include "walk/walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/chain_util.h"
#include "tests/test_util.h"

namespace {

struct Call {
  std::string path;  // the entry's full path, as the reports resolve it
  DWORD attributes;
  bool reachable;  // the bare name names an entry of the working directory
};

std::vector<Call> g_calls;
std::function<void(const std::string&)> g_onEntry;  // runs inside the callback

std::string FullPath(const char* name) {
  std::string path(GetFullPathNameA(name, 0, nullptr, nullptr), '\0');
  path.resize(GetFullPathNameA(name, static_cast<DWORD>(path.size()), &path[0], nullptr));
  return path;
}

std::string CurrentDirectory() {
  std::string path;
  EXPECT_TRUE(::CurrentDirectory(&path));
  return path;
}

// The walk's callback: records the entry.  context is the callback's own
// count of its calls, which each walk checks against the calls recorded.
void Record(const EntryFacts& facts, void* context) {
  ++*static_cast<size_t*>(context);
  const WIN32_FIND_DATAA& entry = facts.entry;
  struct stat st;
  bool reachable = fstatat(AT_FDCWD, entry.cFileName, &st, AT_SYMLINK_NOFOLLOW) == 0;
  g_calls.push_back({FullPath(entry.cFileName), entry.dwFileAttributes, reachable});
  if (g_onEntry) g_onEntry(g_calls.back().path);
}

// WalkDirectory with Record.
bool Walked(const std::string& root, const char* mask, EntryReader* reader) {
  size_t calls = 0, before = g_calls.size();
  bool back = WalkDirectory(root.c_str(), mask, reader, Record, &calls);
  EXPECT_EQ(calls, g_calls.size() - before);
  return back;
}

class WalkTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    g_calls.clear();
    g_onEntry = nullptr;
    start_ = CurrentDirectory();
    ASSERT_FALSE(start_.empty());
    reader_ = CreateEntryReader(Md5BestEngine(), 1);
    ASSERT_NE(nullptr, reader_);
  }
  void TearDown() override {
    DestroyEntryReader(reader_);
    g_onEntry = nullptr;
    SetCurrentDirectoryA(start_.c_str());
    TempDirTest::TearDown();
  }

  // Walks root with mask; checks that each entry is handed on in its
  // directory, and that the walk ends where it started.  Returns the
  // reported paths, in order.
  std::vector<std::string> Walk(const std::string& root, const char* mask) {
    char physicalBefore[4096];
    EXPECT_NE(nullptr, getcwd(physicalBefore, sizeof physicalBefore));
    EXPECT_TRUE(Walked(root, mask, reader_));
    EXPECT_EQ(start_, CurrentDirectory());
    char physicalAfter[4096];
    EXPECT_NE(nullptr, getcwd(physicalAfter, sizeof physicalAfter));
    EXPECT_STREQ(physicalBefore, physicalAfter);

    std::vector<std::string> paths;
    for (const Call& call : g_calls) {
      EXPECT_TRUE(call.reachable) << call.path;
      paths.push_back(call.path);
    }
    return paths;
  }

  std::string start_;
  EntryReader* reader_ = nullptr;
};

// Swaps two entries in one step.
int Exchange(const std::string& a, const std::string& b) {
  return renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
}

std::string Parent(const std::string& path) { return path.substr(0, path.rfind('/')); }

bool IsBelow(const std::string& path, const std::string& dir) {
  return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
         path[dir.size()] == '/';
}

// Every directory's matches come together, before anything below it, and
// each subtree is finished before the next one starts.
void ExpectPreOrder(const std::vector<std::string>& paths) {
  std::vector<std::string> dirs;
  for (const std::string& path : paths) {
    if (dirs.empty() || dirs.back() != Parent(path)) dirs.push_back(Parent(path));
  }
  for (size_t i = 0; i < dirs.size(); i++) {
    bool left = false;
    for (size_t j = i + 1; j < dirs.size(); j++) {
      ASSERT_NE(dirs[i], dirs[j]) << "directory reported in two runs";
      bool below = IsBelow(dirs[j], dirs[i]);
      ASSERT_FALSE(left && below) << dirs[j] << " after leaving " << dirs[i];
      if (!below) left = true;
    }
  }
}

TEST_F(WalkTest, ReportsEveryMatchOnceInPreOrder) {
  for (const char* dir : {"a/a1/a11", "a/a2", "b", "nodot", "lib.dll"}) MakeDirs(Path(dir));
  const char* files[] = {"top.txt",      "a/one.txt",          "a/one.dat",
                         "a/a1/two.TXT", "a/a1/a11/three.txt", "a/a2/four.txt",
                         "b/five.txt",   "nodot/six.txt",      "lib.dll/seven.txt"};
  for (const char* file : files) WriteFile(Path(file), "x");

  std::vector<std::string> paths = Walk(dir_, "*.txt");
  std::vector<std::string> expected;
  for (const char* file : files) {
    if (strstr(file, ".dat") == nullptr) expected.push_back(Path(file));
  }
  std::vector<std::string> sorted = paths;
  std::sort(sorted.begin(), sorted.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, sorted);
  ExpectPreOrder(paths);
}

TEST_F(WalkTest, MasksReportDirectoriesAndDotEntries) {
  MakeDirs(Path("sub"));
  MakeDirs(Path("x.dll"));
  WriteFile(Path("A.DLL"), "x");
  WriteFile(Path("readme"), "x");

  struct Case {
    const char* mask;
    std::set<std::string> expected;
  } cases[] = {
      {"*.dll", {Path("A.DLL"), Path("x.dll")}},
      {"*.*",
       {dir_, Parent(dir_), Path("sub"), Path("x.dll"), Path("A.DLL"), Path("readme"), Path("sub"),
        Path("x.dll")}},
      {"nothing*", {}},
  };
  for (const Case& c : cases) {
    g_calls.clear();
    std::vector<std::string> paths = Walk(dir_, c.mask);
    EXPECT_EQ(c.expected, std::set<std::string>(paths.begin(), paths.end())) << c.mask;
    if (strcmp(c.mask, "*.*") == 0) {
      // ".", ".." of the top, of sub and of x.dll, and the four names.
      EXPECT_EQ(10u, paths.size());
    }
  }
}

TEST_F(WalkTest, DotNamesAndNonDirectoriesAreNotWalked) {
  WriteFile(Path("file"), "x");
  ASSERT_TRUE(SetCurrentDirectoryA(dir_.c_str()));
  for (const char* name : {".", "..", "file", "missing"}) {
    g_calls.clear();
    EXPECT_TRUE(Walked(name, "*", reader_)) << name;
    EXPECT_TRUE(g_calls.empty()) << name;
    EXPECT_EQ(dir_, CurrentDirectory());
  }
}

TEST_F(WalkTest, UnreadableDirectoryIsSkipped) {
  // Root enters and lists a directory whatever its mode: the walk runs
  // without the capabilities that let it (tests/test_util.h), so that as
  // root too these directories are closed to it, as to any other user.
  struct Case {
    const char* name;
    mode_t mode;
  } cases[] = {
      {"closed", 0},        // can't be entered nor listed
      {"unlisted", 0100},   // can be entered, not listed
      {"unentered", 0400},  // can be listed, not entered
  };
  MakeDirs(Path("open"));
  WriteFile(Path("open/seen.txt"), "x");
  for (const Case& c : cases) {
    MakeDirs(Path(c.name));
    WriteFile(Path(c.name) + "/hidden.txt", "x");
    ASSERT_EQ(0, chmod(Path(c.name).c_str(), c.mode));
  }
  std::vector<std::string> paths;
  EXPECT_TRUE(WithoutPermissionOverride([&] { paths = Walk(dir_, "*.txt"); }));
  for (const Case& c : cases) chmod(Path(c.name).c_str(), 0755);
  EXPECT_EQ(std::set<std::string>{Path("open/seen.txt")},
            std::set<std::string>(paths.begin(), paths.end()));
}

TEST_F(WalkTest, LinksAreReportedButNeverDescended) {
  MakeDirs(Path("a/b"));
  WriteFile(Path("a/b/file.txt"), "x");
  ASSERT_EQ(0, symlink("..", Path("a/b/up").c_str()));  // a cycle
  ASSERT_EQ(0, symlink(".", Path("a/self").c_str()));   // another
  ASSERT_EQ(0, symlink("nowhere", Path("a/dangling").c_str()));
  ASSERT_EQ(0, symlink("b/file.txt", Path("a/tofile").c_str()));

  std::vector<std::string> paths = Walk(dir_, "*");
  std::multiset<std::string> reported(paths.begin(), paths.end());
  for (const char* link : {"a/b/up", "a/self", "a/dangling", "a/tofile", "a/b/file.txt"}) {
    EXPECT_EQ(1u, reported.count(Path(link))) << link;
  }
  for (const Call& call : g_calls) {
    if (call.path == Path("a/b/up") || call.path == Path("a/self")) {
      EXPECT_EQ(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, call.attributes);
    }
    if (call.path == Path("a/dangling")) {
      EXPECT_EQ(0u, call.attributes & FILE_ATTRIBUTE_DIRECTORY);
    }
    EXPECT_FALSE(IsBelow(call.path, Path("a/b/up")) || IsBelow(call.path, Path("a/self")))
        << call.path;
  }
}

TEST_F(WalkTest, DeepTreesAndLongPathsAreWalkedCompletely) {
  struct Case {
    std::string name;
    int depth;
  } cases[] = {
      {"d", 1500},                  // deep
      {std::string(200, 'n'), 40},  // full paths past 8000 bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.depth);
    RemoveTree(Path("chain"));
    MakeDirs(Path("chain"));
    MakeChain(Path("chain"), c.name, c.depth);
    g_calls.clear();
    std::vector<std::string> paths = Walk(Path("chain"), "*.txt");
    ASSERT_EQ(static_cast<size_t>(c.depth), paths.size());
    std::string expected = Path("chain");
    for (size_t level = 0; level < static_cast<size_t>(c.depth); level++) {
      expected += "/" + c.name;
      ASSERT_EQ(expected + "/f.txt", paths[level]) << level;
    }
  }
}

// The subdirectory called name as a search of the current directory lists
// it; false when the search does not list it.
bool ListedAs(const char* name, ListedSubdirectory* listed) {
  HANDLE search = FindFirstSubdirectory(listed);
  if (search == INVALID_HANDLE_VALUE) return false;
  bool found = strcmp(listed->data.cFileName, name) == 0;
  while (!found && FindNextSubdirectory(search, listed)) {
    found = strcmp(listed->data.cFileName, name) == 0;
  }
  FindClose(search);
  return found;
}

TEST_F(WalkTest, ListedDirectoryIsEnteredOnlyAsListed) {
  // Between the search that lists sub and the step into it, another entry
  // takes its place in one step (rename with RENAME_EXCHANGE); and other
  // searches and steps may come in between, which change nothing: what is
  // entered is the directory listed, as the listing saw it.
  MakeDirs(Path("tree/sub"));
  MakeDirs(Path("tree/other"));
  MakeDirs(Path("outside"));
  ASSERT_EQ(0, symlink(Path("outside").c_str(), Path("tree/link").c_str()));
  struct Case {
    const char* swappedWith;
    bool between;  // another search, and a step down and back, in between
    bool entered;
  } cases[] = {
      // nothing changed; a link to a directory outside the tree; another
      // directory: each without and with other steps in between
      {nullptr, false, true}, {nullptr, true, true},   {"link", false, false},
      {"link", true, false},  {"other", false, false}, {"other", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.swappedWith == nullptr ? "unchanged" : c.swappedWith) +
                 (c.between ? ", steps between" : ""));
    std::string other = c.swappedWith == nullptr ? "" : Path("tree/") + c.swappedWith;
    ASSERT_TRUE(SetCurrentDirectoryA(Path("tree").c_str()));
    ListedSubdirectory sub;
    ASSERT_TRUE(ListedAs("sub", &sub));
    if (c.between) {
      ListedSubdirectory step;
      ASSERT_TRUE(ListedAs("other", &step));
      DirectoryHold held;
      ASSERT_TRUE(EnterListedDirectory(step, &held));
      ASSERT_TRUE(SetCurrentDirectoryA(".."));
      ReleaseDirectory(&held);
      ASSERT_TRUE(ListedAs("link", &step));
    }
    if (!other.empty()) {
      ASSERT_EQ(0, Exchange(Path("tree/sub"), other));
    }
    DirectoryHold hold;
    EXPECT_EQ(c.entered, EnterListedDirectory(sub, &hold));
    std::string expected = Path(c.entered ? "tree/sub" : "tree");
    EXPECT_EQ(expected, CurrentDirectory());
    char physical[4096];
    ASSERT_NE(nullptr, getcwd(physical, sizeof physical));
    EXPECT_EQ(expected, physical);
    ReleaseDirectory(&hold);
    if (!other.empty()) {
      ASSERT_EQ(0, Exchange(Path("tree/sub"), other));
    }
  }
  // By its path, a bare name is a path like any other: a link is followed.
  ASSERT_TRUE(SetCurrentDirectoryA(Path("tree").c_str()));
  ASSERT_TRUE(SetCurrentDirectoryA("link"));
  EXPECT_EQ(Path("tree/link"), CurrentDirectory());
}

TEST_F(WalkTest, DirectoriesMovedOutOfTheTreeAreLeftOut) {
  // A directory of the tree moves out of it while the walk is in it or
  // below it, and new files appear in it at its new place: nothing there
  // is reported, and the walk goes on with the rest of the tree.  The tree
  // lies once under a short path, where a listing's place is checked by its
  // full path, and once under a path of over 5000 bytes, where it is
  // checked by its link from the parent.
  std::string longName(200, 'n');
  MakeDirs(Path("deep"));
  MakeChain(Path("deep"), longName, 25);
  std::string deepPath = Path("deep");
  for (int level = 0; level < 25; level++) deepPath += "/" + longName;
  MakeDirs(Path("out"));

  struct Case {
    const char* what;
    bool belowSubdirectory;  // the move comes while b or c is walked, else a
    bool wholeA;             // t/a moves out, else the directory being walked
  } cases[] = {
      {"the directory being walked", false, true},
      {"the parent of the directory being walked", true, true},
      {"a subdirectory being walked", true, false},
  };
  for (const std::string& place : {dir_, deepPath}) {
    int placeFd = place == dir_ ? open(dir_.c_str(), O_RDONLY | O_DIRECTORY)
                                : OpenChainEnd(Path("deep"), longName, 25);
    ASSERT_GE(placeFd, 0);
    const std::string tree = place + "/t";
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (place == dir_ ? ", short path" : ", long path"));
      for (const char* dir : {"t/a/b", "t/a/c", "t/z"}) MakeDirs(Path(dir));
      for (const char* file : {"t/a/x.txt", "t/a/b/y.txt", "t/a/c/v.txt", "t/z/w.txt"}) {
        WriteFile(Path(file), "x");
      }
      if (place != dir_) {
        ASSERT_EQ(0, renameat(AT_FDCWD, Path("t").c_str(), placeFd, "t"));
      }

      std::string first;
      g_onEntry = [&](const std::string& path) {
        if (!first.empty() || !IsBelow(path, tree + "/a")) return;
        if (IsBelow(Parent(path), tree + "/a") != c.belowSubdirectory) return;
        first = path;
        std::string moved = c.wholeA ? tree + "/a" : Parent(path);
        ASSERT_EQ(0, renameat(placeFd, moved.substr(place.size() + 1).c_str(), AT_FDCWD,
                              Path("out/moved").c_str()));
        MakeDirs(Path("out/moved/new"));
        for (const char* dir : {"", "/b", "/c", "/new"}) {
          struct stat st;
          std::string at = Path("out/moved") + dir;
          if (stat(at.c_str(), &st) == 0) WriteFile(at + "/marker.txt", "x");
        }
      };
      g_calls.clear();
      std::vector<std::string> paths = Walk(tree, "*.txt");
      g_onEntry = nullptr;

      std::set<std::string> expected = {tree + "/a/x.txt", first, tree + "/z/w.txt"};
      if (!c.wholeA) {
        expected.insert(first == tree + "/a/b/y.txt" ? tree + "/a/c/v.txt" : tree + "/a/b/y.txt");
      }
      EXPECT_EQ(expected, std::set<std::string>(paths.begin(), paths.end()));
      RemoveTree(Path("out/moved"));
      ASSERT_EQ(0, renameat(placeFd, "t", AT_FDCWD, Path("t").c_str()));
      RemoveTree(Path("t"));
    }
    close(placeFd);
  }
}

TEST_F(WalkTest, ParentGoneAbandonsItsLevelOnly) {
  MakeDirs(Path("p/c1"));
  MakeDirs(Path("p/c2"));
  MakeDirs(Path("z"));
  WriteFile(Path("p/c1/f.txt"), "x");
  WriteFile(Path("p/c2/g.txt"), "x");
  WriteFile(Path("z/h.txt"), "x");
  // While the first child of p is walked, it leaves p and p leaves its
  // place: neither ".." nor p's path leads back to p, so the other child
  // can't be reached by name.
  std::string first;
  g_onEntry = [this, &first](const std::string& path) {
    if (!first.empty() || !IsBelow(path, Path("p"))) return;
    first = path;
    rename(Parent(path).c_str(), Path("cmoved").c_str());
    rename(Path("p").c_str(), Path("pmoved").c_str());
  };
  std::vector<std::string> paths = Walk(dir_, "*.txt");
  EXPECT_EQ(std::set<std::string>({first, Path("z/h.txt")}),
            std::set<std::string>(paths.begin(), paths.end()));
}

}  // namespace

namespace {

// Walked from within itself, as run control walks the starting directory,
// a directory moved away during its walk can't be returned to: the walk
// says so.
TEST_F(WalkTest, StartingDirectoryMovedAwayIsToldToTheCaller) {
  MakeDirs(Path("root/sub"));
  WriteFile(Path("root/a"), "x");
  WriteFile(Path("root/sub/b"), "y");
  const std::string root = Path("root");
  ASSERT_TRUE(SetCurrentDirectoryA(root.c_str()));
  bool moved = false;
  g_onEntry = [&](const std::string&) {
    if (moved) return;
    moved = true;
    EXPECT_EQ(0, rename(root.c_str(), Path("elsewhere").c_str()));
  };
  EXPECT_FALSE(Walked(root, "*", reader_));
  EXPECT_TRUE(moved);
}

}  // namespace
