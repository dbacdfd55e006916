// The reader's workers (reading/crew.h): whatever their number, the walk
// writes both reports byte for byte as one thread writes them; a worker
// that runs out of memory ends the reading at that entry's turn, holding
// nothing; a file whose read blocks in one worker holds up its own report
// only, while the other workers read on; and the number of workers the
// tool takes follows the CPUs this process may run on.
//
// The reads go through a seam of this program's own (below), which can
// hold one file's reads until the others are read; operator new can refuse
// the first allocation of any thread but the main one.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "digest/md5_lanes.h"
#include "platform/platform.h"
#include "platform/threads.h"
#include "reading/reader.h"
#include "report/report.h"
#include "tests/stopping.h"
#include "tests/test_util.h"
#include "walk/walk.h"

// --- Seams ------------------------------------------------------------------

namespace {

// The allocations: refused once, on the first thread other than main's to
// ask while armed.
std::atomic<bool> g_refuseInWorker{false};
std::atomic<int> g_refusedInWorker{0};
std::thread::id g_mainThread = std::this_thread::get_id();

void* Allocate(size_t size) {
  if (g_refuseInWorker.load() && std::this_thread::get_id() != g_mainThread &&
      g_refuseInWorker.exchange(false)) {
    g_refusedInWorker++;
    throw std::bad_alloc();
  }
  void* memory = malloc(size == 0 ? 1 : size);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}

// The reads: those of the file held (by device and inode) wait, while
// holding, until reads of held.others other files have been seen, or for
// ten seconds at most.
struct Hold {
  std::mutex lock;
  std::condition_variable seen;
  bool holding = false;
  dev_t dev = 0;
  ino_t ino = 0;
  std::set<std::pair<dev_t, ino_t>> othersRead;
  size_t others = 0;
  std::chrono::milliseconds longest{10000};  // the longest a read is held
  bool timedOut = false;
  size_t readWhenTimedOut = 0;
  bool held = false;  // a read of the file was held
};

Hold& TheHold() {
  static Hold* hold = new Hold;
  return *hold;
}

void BeforeRead(int fd) {
  Hold& hold = TheHold();
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  std::unique_lock<std::mutex> locked(hold.lock);
  if (!hold.holding) return;
  if (st.st_dev != hold.dev || st.st_ino != hold.ino) {
    hold.othersRead.insert({st.st_dev, st.st_ino});
    hold.seen.notify_all();
    return;
  }
  hold.held = true;
  if (!hold.seen.wait_for(locked, hold.longest,
                          [&] { return hold.othersRead.size() >= hold.others; })) {
    hold.timedOut = true;
    hold.readWhenTimedOut = hold.othersRead.size();
  }
}

template <typename Function>
Function Real(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

namespace {

void* AllocateOrNull(size_t size, size_t alignment = 0) noexcept {
  try {
    if (alignment == 0) return Allocate(size);
    return aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void* AllocateAligned(size_t size, std::align_val_t alignment) {
  void* memory = AllocateOrNull(size, static_cast<size_t>(alignment));
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}

}  // namespace

// Every form of operator new and delete, over malloc and free.
void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return AllocateOrNull(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return AllocateOrNull(size); }
void* operator new(size_t size, std::align_val_t alignment) {
  return AllocateAligned(size, alignment);
}
void* operator new[](size_t size, std::align_val_t alignment) {
  return AllocateAligned(size, alignment);
}
void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return AllocateOrNull(size, static_cast<size_t>(alignment));
}
void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return AllocateOrNull(size, static_cast<size_t>(alignment));
}
void operator delete(void* memory) noexcept { free(memory); }
void operator delete[](void* memory) noexcept { free(memory); }
void operator delete(void* memory, size_t) noexcept { free(memory); }
void operator delete[](void* memory, size_t) noexcept { free(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { free(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { free(memory); }
void operator delete(void* memory, size_t, std::align_val_t) noexcept { free(memory); }
void operator delete[](void* memory, size_t, std::align_val_t) noexcept { free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { free(memory); }

extern "C" ssize_t pread64(int fd, void* buffer, size_t count, off64_t offset) {
  static const auto real = Real<ssize_t (*)(int, void*, size_t, off64_t)>("pread64");
  BeforeRead(fd);
  return real(fd, buffer, count, offset);
}

extern "C" ssize_t preadv64v2(int fd, const struct iovec* pieces, int count, off64_t offset,
                              int flags) {
  static const auto real =
      Real<ssize_t (*)(int, const struct iovec*, int, off64_t, int)>("preadv64v2");
  BeforeRead(fd);
  return real(fd, pieces, count, offset, flags);
}

namespace {

// --- Trees and reports -----------------------------------------------------

std::string Bytes(size_t length, unsigned seed) {
  std::string bytes(length, '\0');
  for (size_t i = 0; i < length; i++) {
    bytes[i] = static_cast<char>((i * 7 + seed * 131 + (i >> 9)) & 0xFF);
  }
  return bytes;
}

std::string Fixture(const char* name) {
  return ReadFile(SourcePath(std::string("tests/fixtures/version/") + name));
}

// What a temporary file holds; it is closed.
std::string Contents(FILE* file) {
  std::string all;
  rewind(file);
  char piece[65536];
  size_t got;
  while ((got = fread(piece, 1, sizeof piece, file)) > 0) all.append(piece, got);
  fclose(file);
  return all;
}

// Walks dir into the reports text and csv with reader.
bool WalkInto(FILE* text, FILE* csv, const std::string& dir, EntryReader* reader) {
  Reports reports = {text, csv, StampMemo()};
  return WalkDirectory(dir.c_str(), "*", reader, WriteToReports, &reports);
}

// Both reports of a walk of dir by a reader of the given workers.
std::pair<std::string, std::string> Walk(const std::string& dir, int workers) {
  EntryReader* reader = CreateEntryReader(Md5BestEngine(), workers);
  EXPECT_NE(reader, nullptr);
  if (reader == nullptr) return {};
  FILE* text = tmpfile();
  FILE* csv = tmpfile();
  EXPECT_TRUE(WalkInto(text, csv, dir, reader));
  DestroyEntryReader(reader);
  return {Contents(text), Contents(csv)};
}

size_t OpenDescriptors() {
  size_t count = 0;
  for (int fd = 0; fd < 4096; fd++) count += fcntl(fd, F_GETFD) >= 0;
  return count;
}

class WorkersTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    SetZone("UTC");
  }
};

// A tree of every kind of entry: PE files among plain ones, big files and
// empty ones, a named pipe, a socket, a file no one may read (root may:
// the same for every run), links to a file, a directory, a named pipe and
// nothing, empty directories, directories of 24 files, one of 700 (past
// many windows), and a chain 40 directories deep.  Walked once first, so
// that no later walk moves a last access on; then both reports of 1, 2, 3
// and 16 workers, byte for byte those of the first.
TEST_F(WorkersTest, EveryNumberOfWorkersWritesTheReportsOfOneThread) {
  const std::string tree = Path("tree");
  MakeDirs(tree);
  const char* const pe[] = {"full32.exe", "full64.exe", "missing_keys.exe", "old_format.exe"};
  for (unsigned i = 0; i < 4; i++) {
    WriteFile(tree + "/p" + std::to_string(i) + ".exe", Fixture(pe[i]));
    WriteFile(tree + "/q" + std::to_string(i) + ".dll", Fixture(pe[i]) + Bytes(70000 * i, i));
  }
  WriteFile(tree + "/big", Bytes(3 << 20, 1));
  WriteFile(tree + "/empty", "");
  WriteFile(tree + "/mz", "MZ");
  ASSERT_EQ(mkfifo((tree + "/fifo").c_str(), 0600), 0);
  MakeSocketFile(tree + "/socket");
  WriteFile(tree + "/closed", Bytes(5000, 2));
  ASSERT_EQ(chmod((tree + "/closed").c_str(), 0), 0);
  MakeDirs(tree + "/emptydir");
  MakeDirs(tree + "/emptydir2/inner");
  for (const auto& link :
       std::vector<std::pair<const char*, const char*>>{{"link_file", "big"},
                                                        {"link_dir", "emptydir"},
                                                        {"link_fifo", "fifo"},
                                                        {"link_dangling", "nowhere"},
                                                        {"link_pe", "p0.exe"}}) {
    ASSERT_EQ(symlink(link.second, (tree + "/" + link.first).c_str()), 0);
  }
  for (unsigned d = 0; d < 12; d++) {
    const std::string small = tree + "/small" + std::to_string(d);
    MakeDirs(small);
    for (unsigned i = 0; i < 24; i++) {
      WriteFile(small + "/f" + std::to_string(i), Bytes((d * 24 + i) * 97 % 9000, d + i));
    }
    WriteFile(small + "/tool.exe", Fixture(pe[d % 4]));
  }
  MakeDirs(tree + "/many");
  for (unsigned i = 0; i < 700; i++) {
    WriteFile(tree + "/many/m" + std::to_string(i), Bytes(i % 100, i));
  }
  std::string deep = tree + "/deep";
  for (unsigned level = 0; level < 40; level++) {
    deep += "/d" + std::to_string(level);
    MakeDirs(deep);
    WriteFile(deep + "/a", Bytes(level * 300, level));
    WriteFile(deep + "/b.exe", Fixture(pe[level % 4]));
  }

  const std::pair<std::string, std::string> first = Walk(tree, 1);
  ASSERT_GT(first.first.size(), 10000u);
  const size_t descriptors = OpenDescriptors();
  for (int workers : {1, 2, 3, 16}) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    const std::pair<std::string, std::string> reports = Walk(tree, workers);
    EXPECT_TRUE(reports.first == first.first) << "text report differs";
    EXPECT_TRUE(reports.second == first.second) << "CSV report differs";
    EXPECT_EQ(OpenDescriptors(), descriptors);
  }
}

// Directories of one file each, many more than the window holds listings
// at once, with few descriptors to spare, and the first directory's file
// held in its worker for 300 ms: meanwhile the walk goes on, but each
// directory's listing is kept open until its entries are reported, so no
// more of them are kept at once than the descriptors allow, and nothing is
// left out.
TEST_F(WorkersTest, ManyDirectoriesOfOneFileWithFewDescriptors) {
  const std::string tree = Path("tree");
  MakeDirs(tree);
  for (unsigned d = 0; d < 400; d++) {
    const std::string dir = tree + "/d" + std::to_string(d);
    MakeDirs(dir);
    WriteFile(dir + "/f", Bytes(d * 37, d));
  }
  const std::pair<std::string, std::string> alone = Walk(tree, 1);
  // The file of the directory walked first.
  std::string first;
  DIR* listing = opendir(tree.c_str());
  ASSERT_NE(listing, nullptr);
  while (struct dirent* entry = readdir(listing)) {
    if (entry->d_name[0] == 'd') {
      first = tree + "/" + entry->d_name + "/f";
      break;
    }
  }
  closedir(listing);
  struct stat st;
  ASSERT_EQ(stat(first.c_str(), &st), 0);
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  for (int workers : {3, 16}) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    EntryReader* reader = CreateEntryReader(Md5BestEngine(), workers);
    ASSERT_NE(reader, nullptr);
    Hold& hold = TheHold();
    {
      std::lock_guard<std::mutex> locked(hold.lock);
      hold.dev = st.st_dev;
      hold.ino = st.st_ino;
      hold.others = SIZE_MAX;
      hold.longest = std::chrono::milliseconds(300);
      hold.othersRead.clear();
      hold.held = false;
      hold.holding = true;
    }
    struct rlimit few = saved;
    few.rlim_cur = static_cast<rlim_t>(OpenDescriptors()) + 200;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &few), 0);
    FILE* text = tmpfile();
    FILE* csv = tmpfile();
    EXPECT_TRUE(WalkInto(text, csv, tree, reader));
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    {
      std::lock_guard<std::mutex> locked(hold.lock);
      hold.holding = false;
      hold.longest = std::chrono::milliseconds(10000);
      EXPECT_TRUE(hold.held);
    }
    DestroyEntryReader(reader);
    EXPECT_TRUE(Contents(text) == alone.first);
    EXPECT_TRUE(Contents(csv) == alone.second);
  }
}

// The facts of one directory, as the reader hands them out.
struct Reported {
  std::vector<std::string> names;
};

void Note(const EntryFacts& facts, void* context) {
  static_cast<Reported*>(context)->names.push_back(facts.entry.cFileName);
}

std::vector<std::string> Listed(const std::string& dir) {
  std::vector<std::string> names;
  EntryReader* reader = CreateEntryReader(Md5Engine::kScalar, 1);
  Reported reported;
  std::string start;
  EXPECT_TRUE(CurrentDirectory(&start));
  EXPECT_TRUE(SetCurrentDirectoryA(dir.c_str()));
  ReadMatchingEntries(reader, "*", Note, &reported);
  FinishReadingEntries(reader);
  EXPECT_TRUE(SetCurrentDirectoryA(start.c_str()));
  DestroyEntryReader(reader);
  return reported.names;
}

// A worker refused memory for a version string: the reading ends with
// std::bad_alloc at that file's turn, every entry before it reported, none
// after it, no descriptor left open and no worker left running.
TEST_F(WorkersTest, WorkerOutOfMemoryEndsTheReadingAtItsEntry) {
  const std::string dir = Path("scarce");
  MakeDirs(dir);
  for (unsigned i = 0; i < 300; i++) WriteFile(dir + "/f" + std::to_string(i), Bytes(i * 13, i));
  WriteFile(dir + "/tool.exe", Fixture("full32.exe"));
  const std::vector<std::string> names = Listed(dir);
  size_t at = 0;
  while (at < names.size() && names[at] != "tool.exe") at++;
  ASSERT_LT(at, names.size());

  std::string start;
  ASSERT_TRUE(CurrentDirectory(&start));
  for (int workers : {2, 3, 16}) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    const size_t descriptors = OpenDescriptors();
    EntryReader* reader = CreateEntryReader(Md5BestEngine(), workers);
    ASSERT_NE(reader, nullptr);
    ASSERT_TRUE(SetCurrentDirectoryA(dir.c_str()));
    Reported reported;
    bool ranOut = false;
    g_refusedInWorker = 0;
    g_refuseInWorker = true;
    try {
      ReadMatchingEntries(reader, "*", Note, &reported);
      FinishReadingEntries(reader);
    } catch (const std::bad_alloc&) {
      ranOut = true;
    }
    g_refuseInWorker = false;
    g_mainThread = std::this_thread::get_id();
    ASSERT_TRUE(SetCurrentDirectoryA(start.c_str()));
    DestroyEntryReader(reader);
    EXPECT_EQ(g_refusedInWorker.load(), 1);
    EXPECT_TRUE(ranOut);
    EXPECT_EQ(reported.names, std::vector<std::string>(
                                  names.begin(), names.begin() + static_cast<std::ptrdiff_t>(at)));
    EXPECT_EQ(OpenDescriptors(), descriptors);
  }
}

// The first file's reads held in its worker until the other files of the
// window (kWindowPerWorker entries a worker, but for those that worker holds in its other
// lanes) have been read: they are read meanwhile (the hold ends
// by itself after ten seconds, which would mean that they waited), and
// every entry is reported with the facts one thread gives.
TEST_F(WorkersTest, BlockedFileHoldsUpOnlyItsOwnReport) {
  const std::string dir = Path("blocked");
  MakeDirs(dir);
  for (unsigned i = 0; i < 200; i++) {
    WriteFile(dir + "/f" + std::to_string(i), Bytes(100 + i * 500, i));
  }
  const std::vector<std::string> names = Listed(dir);
  const std::string first = dir + "/" + names[0];
  struct stat st;
  ASSERT_EQ(stat(first.c_str(), &st), 0);
  const std::pair<std::string, std::string> alone = Walk(dir, 1);

  for (int workers : {2, 3, 16}) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    Hold& hold = TheHold();
    {
      std::lock_guard<std::mutex> locked(hold.lock);
      hold.dev = st.st_dev;
      hold.ino = st.st_ino;
      // The window's entries, but for those that the worker holding the
      // first took with it (its lanes' worth, and as many again to spare
      // the count its edge).
      const size_t lanes = static_cast<size_t>(Md5EngineLanes(Md5BestEngine()));
      hold.others = std::min<size_t>(
          199, std::min(kWindowMost, kWindowPerWorker * static_cast<size_t>(workers)) - 2 * lanes);
      hold.othersRead.clear();
      hold.timedOut = false;
      hold.held = false;
      hold.holding = true;
    }
    const std::pair<std::string, std::string> reports = Walk(dir, workers);
    {
      std::lock_guard<std::mutex> locked(hold.lock);
      hold.holding = false;
      EXPECT_TRUE(hold.held);
      EXPECT_FALSE(hold.timedOut) << hold.readWhenTimedOut << " others read of " << hold.others;
    }
    EXPECT_TRUE(reports.first == alone.first);
    EXPECT_TRUE(reports.second == alone.second);
  }
}

// A reader stopped from its callback after a number of entries, in a tree
// whose directories' entries are read while the walk goes on: nothing more
// is handed on, none of the walk's descriptors is left open (every listing
// ended, every file closed), and it stays stopped.
TEST_F(WorkersTest, StoppedReaderHandsOnNothingMore) {
  const std::string tree = Path("tree");
  for (unsigned d = 0; d < 30; d++) {
    const std::string dir = tree + "/d" + std::to_string(d);
    MakeDirs(dir);
    for (unsigned i = 0; i < 20; i++) {
      WriteFile(dir + "/f" + std::to_string(i), Bytes((d * 20 + i) * 3001 % 400000, i));
    }
  }
  std::string start;
  ASSERT_TRUE(CurrentDirectory(&start));
  for (int workers : {1, 3, 16}) {
    for (size_t stopAt : {size_t{1}, size_t{7}, size_t{150}}) {
      SCOPED_TRACE(std::to_string(workers) + " workers, stopped at " + std::to_string(stopAt));
      const size_t descriptors = OpenDescriptors();
      EntryReader* reader = CreateEntryReader(Md5BestEngine(), workers);
      ASSERT_NE(reader, nullptr);
      Stopping stopping = {reader, stopAt, 0};
      // Each directory in turn, as the walk reads them.
      for (unsigned d = 0; d < 30; d++) {
        ASSERT_TRUE(SetCurrentDirectoryA((tree + "/d" + std::to_string(d)).c_str()));
        ReadMatchingEntries(reader, "*", CountAndStop, &stopping);
      }
      FinishReadingEntries(reader);
      EXPECT_EQ(stopping.reported, stopAt);
      EXPECT_EQ(OpenDescriptors(), descriptors);
      ReadMatchingEntries(reader, "*", CountAndStop, &stopping);
      FinishReadingEntries(reader);
      EXPECT_EQ(stopping.reported, stopAt);
      ASSERT_TRUE(SetCurrentDirectoryA(start.c_str()));
      DestroyEntryReader(reader);
    }
  }
}

// The tool's workers: one per CPU this thread may run on (here cut to one
// and to two, where there are as many), no more than a CPU quota allows.
TEST(CoresTest, FollowTheCpuAffinity) {
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  const int all = CPU_COUNT(&saved);
  EXPECT_GE(CoresAvailable(), 1);
  EXPECT_LE(CoresAvailable(), all);
  std::vector<size_t> cpus;
  for (size_t cpu = 0; cpu < CPU_SETSIZE && cpus.size() < 2; cpu++) {
    if (CPU_ISSET(cpu, &saved)) cpus.push_back(cpu);
  }
  for (size_t count = 1; count <= cpus.size(); count++) {
    cpu_set_t some;
    CPU_ZERO(&some);
    for (size_t i = 0; i < count; i++) CPU_SET(cpus[i], &some);
    ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
    EXPECT_EQ(CoresAvailable(), static_cast<int>(count));
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
}

}  // namespace
