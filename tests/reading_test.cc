// The reader of entries (reading/reader.h), driven directly in directories
// built by each test: every matching entry reported once, in the listing's
// order, with its description, version strings and digest from one opening
// and one reading; the same facts from every MD5 engine, whatever the
// reads return (short reads, errors part way) and whatever happens to a
// file between its listing and its turn.
//
// The opens and reads of the program go through seams of this program's
// own (below), which count them and can make them short or failing.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "digest/md5.h"
#include "digest/md5_lanes.h"
#include "platform/platform.h"
#include "reading/reader.h"
#include "tests/pe_damage.h"
#include "tests/stopping.h"
#include "tests/test_util.h"
#include "walk/walk.h"

// --- Seams for opens and reads ---------------------------------------------
//
// The platform opens files with open(2) and reads them with pread(2) and
// preadv2(2); with _FILE_OFFSET_BITS=64 those are the C library's open64,
// openat64, pread64 and preadv64v2.  This program defines its own, which
// call the C library's (found with dlsym) and, while a reading is recorded,
// note every open (one with O_PATH, which opens nothing and can't read, as
// "held") and every read of a descriptor opened to read.  They can also halve every read, and act
// on the reads of one file (by its device and inode): run a function just
// before one of them, and send that read and all later ones to another
// descriptor (a directory's, so that they fail with EISDIR).  And they can
// answer every read that must not wait (RWF_NOWAIT) as a system would that
// has nothing of the file in memory, or that can't read so.
namespace {

enum class NoWait {
  kAsIs,
  kNothingInMemory,  // EAGAIN
  kUnsupported,      // EOPNOTSUPP
};

// One open.
struct Opening {
  std::string path;  // as the system was given it
  int fd;            // -1 when the open failed
  struct stat st;    // of what was opened, when it was
  bool held;         // O_PATH: nothing was opened to be read
};

// One read at an explicit offset.
struct Reading {
  size_t opening;  // its descriptor's, in Seam::openings
  uint64_t offset;
  size_t asked;  // by the caller
  ssize_t got;
};

struct Seam {
  bool recording = false;
  std::vector<Opening> openings;
  // By the thread and the descriptor: each worker of the reader has a
  // table of descriptors of its own, and reads a file on the thread that
  // opened it.
  std::map<std::pair<pid_t, int>, size_t> openingOfFd;
  std::vector<Reading> readings;
  // Every read asks for half of what its caller asked (at least 1 byte).
  bool halve = false;
  NoWait noWait = NoWait::kAsIs;
  // The file whose reads are acted on, and what is done from its read
  // numbered actAt (from 0) on.
  bool targeted = false;
  dev_t targetDev = 0;
  ino_t targetIno = 0;
  int targetReads = 0;
  int actAt = 0;
  std::function<void()> before;  // runs once, before that read
  int failWith = -1;             // read instead of the file's from then on
  // As a system without /proc: an open under /proc fails (ENOENT).
  bool noProc = false;
  // Runs after each name is held (opened with O_PATH), with that name.
  std::function<void(const std::string&)> afterHold;
  // statx(2) refused (EPERM), as by a sandbox's filter.
  bool noStatx = false;
};

// Never destroyed: the C library's users may open files after main.
Seam& TheSeam() {
  static Seam* seam = new Seam;
  return *seam;
}

// Held while the seam's records are read or changed: the reader's workers
// open and read on threads of their own.  Recursive: what the seam runs
// before a read or after a hold may open files too.
std::recursive_mutex& SeamLock() {
  static std::recursive_mutex* lock = new std::recursive_mutex;
  return *lock;
}

template <typename Function>
Function Real(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// The path that openat(dir, path) opens, as the seam notes it: an open
// relative to a directory of the calling thread's descriptors
// (/proc/self/fd, /proc/thread-self/fd, by whatever name it was opened) is
// noted as one under /proc/self/fd; one relative to another directory (a
// listing's) under the name as given, as an open in the current directory.
std::string PathAt(int dir, const char* path) {
  if (dir == AT_FDCWD || path[0] == '/') return path;
  char link[64], target[4096];
  snprintf(link, sizeof link, "/proc/thread-self/fd/%d", dir);
  ssize_t length = readlink(link, target, sizeof target - 1);
  if (length < 0) return path;
  std::string base(target, static_cast<size_t>(length));
  const std::string process = "/proc/" + std::to_string(getpid());
  if (base == process + "/fd" || base == process + "/task/" + std::to_string(gettid()) + "/fd") {
    return "/proc/self/fd/" + std::string(path);
  }
  return path;
}

// True when the seam answers the open of path itself: as without /proc.
bool RefuseOpen(const std::string& path) {
  const Seam& seam = TheSeam();
  // Not only while a reading is recorded: the reader's workers look for
  // /proc as they start, before.
  if (!seam.noProc || path.compare(0, 6, "/proc/") != 0) return false;
  errno = ENOENT;
  return true;
}

int NoteOpen(const std::string& path, int flags, int fd) {
  Seam& seam = TheSeam();
  if (!seam.recording) return fd;
  std::lock_guard<std::recursive_mutex> held(SeamLock());
  int saved = errno;
  Opening opening{path, fd, {}, (flags & O_PATH) != 0};
  if (fd >= 0 && fstat(fd, &opening.st) != 0) ADD_FAILURE() << "fstat " << path;
  seam.openings.push_back(opening);
  if (fd >= 0 && !opening.held) seam.openingOfFd[{gettid(), fd}] = seam.openings.size() - 1;
  if (fd >= 0 && opening.held && seam.afterHold) seam.afterHold(path);
  errno = saved;
  return fd;
}

mode_t ModeArgument(int flags, va_list args) {
  bool creates = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
  return creates ? static_cast<mode_t>(va_arg(args, unsigned)) : 0;
}

// How a read goes on, once the seam has had its say.
struct ReadPlan {
  int fd;
  size_t asked;  // by the caller
  size_t count;  // by the seam
  bool noted;    // a read of a recorded opening
  size_t opening;
};

ReadPlan PlanRead(int fd, size_t count) {
  Seam& seam = TheSeam();
  ReadPlan plan{fd, count, count, false, 0};
  if (!seam.recording) return plan;
  std::lock_guard<std::recursive_mutex> held(SeamLock());
  auto found = seam.openingOfFd.find({gettid(), fd});
  if (found == seam.openingOfFd.end()) return plan;
  plan.noted = true;
  plan.opening = found->second;
  if (seam.halve && count > 1) plan.count = count / 2;
  const struct stat& st = seam.openings[plan.opening].st;
  if (seam.targeted && st.st_dev == seam.targetDev && st.st_ino == seam.targetIno) {
    int index = seam.targetReads++;
    if (index == seam.actAt && seam.before) seam.before();
    if (index >= seam.actAt && seam.failWith >= 0) plan.fd = seam.failWith;
  }
  return plan;
}

void NoteRead(const ReadPlan& plan, uint64_t offset, ssize_t got) {
  if (!plan.noted) return;
  int saved = errno;
  std::lock_guard<std::recursive_mutex> held(SeamLock());
  TheSeam().readings.push_back({plan.opening, offset, plan.asked, got});
  errno = saved;
}

}  // namespace

extern "C" int open64(const char* path, int flags, ...) {
  static const auto real = Real<int (*)(const char*, int, ...)>("open64");
  va_list args;
  va_start(args, flags);
  mode_t mode = ModeArgument(flags, args);
  va_end(args);
  return NoteOpen(path, flags, RefuseOpen(path) ? -1 : real(path, flags, mode));
}

extern "C" int openat64(int dir, const char* path, int flags, ...) {
  static const auto real = Real<int (*)(int, const char*, int, ...)>("openat64");
  va_list args;
  va_start(args, flags);
  mode_t mode = ModeArgument(flags, args);
  va_end(args);
  const std::string noted = PathAt(dir, path);
  return NoteOpen(noted, flags, RefuseOpen(noted) ? -1 : real(dir, path, flags, mode));
}

extern "C" int statx(int dir, const char* path, int flags, unsigned mask, struct statx* st) {
  static const auto real = Real<int (*)(int, const char*, int, unsigned, struct statx*)>("statx");
  if (TheSeam().recording && TheSeam().noStatx) {
    errno = EPERM;
    return -1;
  }
  return real(dir, path, flags, mask, st);
}

extern "C" ssize_t pread64(int fd, void* buffer, size_t count, off64_t offset) {
  static const auto real = Real<ssize_t (*)(int, void*, size_t, off64_t)>("pread64");
  ReadPlan plan = PlanRead(fd, count);
  ssize_t got = real(plan.fd, buffer, plan.count, offset);
  NoteRead(plan, static_cast<uint64_t>(offset), got);
  return got;
}

extern "C" ssize_t preadv64v2(int fd, const struct iovec* pieces, int count, off64_t offset,
                              int flags) {
  static const auto real =
      Real<ssize_t (*)(int, const struct iovec*, int, off64_t, int)>("preadv64v2");
  size_t asked = 0;
  for (int i = 0; i < count; i++) asked += pieces[i].iov_len;
  ReadPlan plan = PlanRead(fd, asked);
  const NoWait noWait = TheSeam().noWait;
  if (plan.noted && (flags & RWF_NOWAIT) != 0 && noWait != NoWait::kAsIs) {
    errno = noWait == NoWait::kNothingInMemory ? EAGAIN : EOPNOTSUPP;
    NoteRead(plan, static_cast<uint64_t>(offset), -1);
    return -1;
  }
  // The pieces cut to the bytes the seam lets the read ask for.
  std::vector<struct iovec> cut;
  size_t left = plan.count;
  for (int i = 0; i < count && left > 0; i++) {
    cut.push_back(pieces[i]);
    cut.back().iov_len = std::min(left, pieces[i].iov_len);
    left -= cut.back().iov_len;
  }
  ssize_t got = real(plan.fd, cut.data(), static_cast<int>(cut.size()), offset, flags);
  NoteRead(plan, static_cast<uint64_t>(offset), got);
  return got;
}

namespace {

// --- Files and what they should give ----------------------------------------

// length bytes that differ from file to file (seed).  The second byte is
// the first plus 31, so no pattern starts with "MZ".
std::string Pattern(size_t length, unsigned seed) {
  std::string bytes(length, '\0');
  for (size_t i = 0; i < length; i++) {
    bytes[i] = static_cast<char>((i * 31 + (i >> 8) + seed * 101) & 0xFF);
  }
  return bytes;
}

std::string Md5Hex(const std::string& bytes) {
  Md5Context context;
  Md5Init(&context);
  Md5Update(&context, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  unsigned char digest[16];
  Md5Final(digest, &context);
  return DigestHex(digest);
}

std::string PathIn(const std::string& dir, const std::string& name) { return dir + "/" + name; }

std::string Fixture(const char* name) {
  return ReadFile(SourcePath(std::string("tests/fixtures/version/") + name));
}

// pe with its resource section moved by bytes further into the file, the
// gap filled with zeros: its version block then lies past the reader's
// first 64 KiB chunk.  The section's data is found by its file offset
// (PointerToRawData), so only that offset changes.
std::string WithResourcesMoved(const std::string& pe, uint32_t bytes) {
  Bytes file(pe.begin(), pe.end());
  const size_t offset = FindLayout(file).sectionHeader + 20;  // PointerToRawData
  uint32_t raw = Le32(file, offset);
  Put32(&file, offset, raw + bytes);
  file.insert(file.begin() + raw, bytes, 0);
  return std::string(file.begin(), file.end());
}

// The strings of missing_keys.exe, in the order of kVersionFields: null
// where the key is missing.  full32.exe's are kFullRcValues.
const char* const kMissingKeysValues[kVersionFieldCount] = {
    "Sparse Corp.", nullptr, "4.0",   nullptr, nullptr, nullptr,
    "Sparse",       nullptr, nullptr, nullptr, nullptr, "last key only"};

void ExpectVersionValues(const EntryFacts* facts, const char* const* values) {
  ASSERT_NE(facts, nullptr);
  ASSERT_TRUE(facts->hasVersionBlock) << facts->entry.cFileName;
  for (int k = 0; k < kVersionFieldCount; k++) {
    EXPECT_EQ(facts->fieldFound[k], values[k] != nullptr)
        << facts->entry.cFileName << ": " << kVersionFields[k].key;
    if (values[k] != nullptr && facts->fieldFound[k]) {
      EXPECT_EQ(facts->fieldValue[k], values[k])
          << facts->entry.cFileName << ": " << kVersionFields[k].key;
    }
  }
}

// The sizes around the lanes' 64 KiB chunk, and past many of them.
const size_t kChunkSizes[] = {0, 1, 63, 64, 65, 65535, 65536, 65537, 200000, (1 << 20) + 1};

uint64_t SizeOf(const WIN32_FIND_DATAA& entry) {
  return (static_cast<uint64_t>(entry.nFileSizeHigh) << 32) | entry.nFileSizeLow;
}

uint64_t Ticks(const FILETIME& time) {
  return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// A time of stat(2) as the FILETIME ticks the description holds.
uint64_t Ticks(const struct timespec& time) {
  return (static_cast<uint64_t>(time.tv_sec) + 11644473600ULL) * 10000000ULL +
         static_cast<uint64_t>(time.tv_nsec) / 100;
}

std::string DigestOf(const EntryFacts& facts) {
  return facts.hasDigest ? DigestHex(facts.digest) : std::string("none");
}

const EntryFacts* Find(const std::vector<EntryFacts>& facts, const std::string& name) {
  const EntryFacts* found = nullptr;
  for (const EntryFacts& entry : facts) {
    if (name != entry.entry.cFileName) continue;
    EXPECT_EQ(found, nullptr) << name << " reported twice";
    found = &entry;
  }
  return found;
}

// The masks used here are a prefix and "*".
bool Matches(const char* mask, const char* name) {
  size_t prefix = strlen(mask) - 1;
  return strncasecmp(name, mask, prefix) == 0;
}

// The names of dir that match mask, in the order readdir gives them.
std::vector<std::string> ListedNames(const std::string& dir, const char* mask) {
  std::vector<std::string> names;
  DIR* listing = opendir(dir.c_str());
  EXPECT_NE(listing, nullptr) << dir;
  if (listing == nullptr) return names;
  while (struct dirent* entry = readdir(listing)) {
    if (Matches(mask, entry->d_name)) names.push_back(entry->d_name);
  }
  closedir(listing);
  return names;
}

std::vector<std::string> NamesOf(const std::vector<EntryFacts>& facts) {
  std::vector<std::string> names;
  names.reserve(facts.size());
  for (const EntryFacts& entry : facts) names.push_back(entry.entry.cFileName);
  return names;
}

size_t OpenDescriptors() {
  size_t count = 0;
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr) return 0;
  while (readdir(fds) != nullptr) count++;
  closedir(fds);
  return count;
}

// Everything the reports show of an entry but its last access, which the
// first reading of a file may move on for the next.
void ExpectSameFacts(const EntryFacts& a, const EntryFacts& b, const std::string& where) {
  const std::string name = where + ": " + a.entry.cFileName;
  EXPECT_STREQ(a.entry.cFileName, b.entry.cFileName) << where;
  EXPECT_EQ(a.entry.dwFileAttributes, b.entry.dwFileAttributes) << name;
  EXPECT_EQ(SizeOf(a.entry), SizeOf(b.entry)) << name;
  EXPECT_EQ(Ticks(a.entry.ftCreationTime), Ticks(b.entry.ftCreationTime)) << name;
  EXPECT_EQ(Ticks(a.entry.ftLastWriteTime), Ticks(b.entry.ftLastWriteTime)) << name;
  EXPECT_EQ(a.pathResolved, b.pathResolved) << name;
  EXPECT_EQ(a.fullPath, b.fullPath) << name;
  EXPECT_EQ(a.hasVersionBlock, b.hasVersionBlock) << name;
  for (int k = 0; k < kVersionFieldCount; k++) {
    EXPECT_EQ(a.fieldFound[k], b.fieldFound[k]) << name << ": " << kVersionFields[k].key;
    if (a.fieldFound[k] && b.fieldFound[k]) {
      EXPECT_EQ(a.fieldValue[k], b.fieldValue[k]) << name << ": " << kVersionFields[k].key;
    }
  }
  EXPECT_EQ(DigestOf(a), DigestOf(b)) << name;
}

void ExpectSameFacts(const std::vector<EntryFacts>& a, const std::vector<EntryFacts>& b,
                     const std::string& where) {
  ASSERT_EQ(NamesOf(a), NamesOf(b)) << where;
  for (size_t i = 0; i < a.size(); i++) ExpectSameFacts(a[i], b[i], where);
}

std::vector<Md5Engine> AvailableEngines() {
  std::vector<Md5Engine> engines;
  for (Md5Engine engine : {Md5Engine::kScalar, Md5Engine::kAvx2, Md5Engine::kAvx512}) {
    if (Md5EngineAvailable(engine)) engines.push_back(engine);
  }
  return engines;
}

std::string EngineName(Md5Engine engine) {
  return engine == Md5Engine::kScalar ? "scalar" : engine == Md5Engine::kAvx2 ? "AVX2" : "AVX-512";
}

// A way to run a reader: its engine, and how the reads that must not wait
// are answered.  Files just written are in memory; when a file's start is
// found not to be (a cold cache), the reader opens the files of its window
// ahead and has the system read them.
struct Way {
  Md5Engine engine;
  NoWait noWait;
  std::string name;
  int workers = 1;  // the reader's workers: more than one, on threads
};

// Every engine this CPU runs, with the files in memory and without, on
// one worker (no thread); and the best engine on 2, 3 and 16 workers, each
// on a thread of its own.
std::vector<Way> EveryWay() {
  std::vector<Way> ways;
  for (NoWait noWait : {NoWait::kAsIs, NoWait::kNothingInMemory}) {
    const char* cache = noWait == NoWait::kAsIs ? "" : ", nothing in memory";
    for (Md5Engine engine : AvailableEngines()) {
      ways.push_back({engine, noWait, EngineName(engine) + cache});
    }
    for (int workers : {2, 3, 16}) {
      const Md5Engine best = Md5BestEngine();
      ways.push_back({best, noWait,
                      EngineName(best) + cache + ", " + std::to_string(workers) + " workers",
                      workers});
    }
  }
  return ways;
}

Way Warm(Md5Engine engine) { return {engine, NoWait::kAsIs, EngineName(engine)}; }

// A file whose size changes in place while it is being read, just before
// one of its reads (numbered from 0; read 0 brings its first 64 KiB chunk):
// truncate(2) to newSize, with zeros past the old end.
struct SizeChange {
  const char* what;
  int atRead;
  off_t newSize;
};

const off_t kChangedFileSize = (1 << 20) + 1;

struct Collected {
  std::vector<EntryFacts> facts;
  std::function<void(const EntryFacts&)> onReport;
};

void Collect(const EntryFacts& facts, void* context) {
  Collected* collected = static_cast<Collected*>(context);
  collected->facts.push_back(facts);
  if (collected->onReport) collected->onReport(collected->facts.back());
}

class ReadingTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ASSERT_TRUE(CurrentDirectory(&start_));
    TheSeam() = Seam();
  }

  void TearDown() override {
    TheSeam() = Seam();
    if (failWith_ >= 0) close(failWith_);
    SetCurrentDirectoryA(start_.c_str());
    TempDirTest::TearDown();
  }

  // A fresh directory of the temporary one.
  std::string Subdirectory(const std::string& name) {
    std::string dir = Path(name);
    EXPECT_EQ(mkdir(dir.c_str(), 0700), 0) << dir;
    return dir;
  }

  // Writes a regular file and notes its contents under its name.
  void Write(const std::string& dir, const std::string& name, const std::string& contents) {
    WriteFile(dir + "/" + name, contents);
    contents_[name] = contents;
  }

  // The facts of the entries of dir that match mask, as a reader run the
  // way given hands them out, with the opens and reads recorded by the seam
  // (its other settings as the test left them).  onReport runs in the
  // reader's callback, after each entry's facts are taken.
  std::vector<EntryFacts> Read(const std::string& dir, const Way& way, const char* mask,
                               const std::function<void(const EntryFacts&)>& onReport = nullptr,
                               bool* mayHoldSubdirectory = nullptr) {
    Collected collected;
    collected.onReport = onReport;
    EntryReader* reader = CreateEntryReader(way.engine, way.workers);
    EXPECT_NE(reader, nullptr);
    if (reader == nullptr) return collected.facts;
    EXPECT_TRUE(SetCurrentDirectoryA(dir.c_str())) << dir;
    Seam& seam = TheSeam();
    seam.openings.clear();
    seam.openingOfFd.clear();
    seam.readings.clear();
    seam.targetReads = 0;
    seam.noWait = way.noWait;
    seam.recording = true;
    const bool mayHold = ReadMatchingEntries(reader, mask, Collect, &collected);
    if (mayHoldSubdirectory != nullptr) *mayHoldSubdirectory = mayHold;
    FinishReadingEntries(reader);
    seam.recording = false;
    EXPECT_TRUE(SetCurrentDirectoryA(start_.c_str()));
    DestroyEntryReader(reader);
    return collected.facts;
  }

  // Acts on the reads of the file at path from its read numbered actAt on.
  void Target(const std::string& path, int actAt) {
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
    Seam& seam = TheSeam();
    seam.targeted = true;
    seam.targetDev = st.st_dev;
    seam.targetIno = st.st_ino;
    seam.actAt = actAt;
  }

  // Sends the target's reads, from the one numbered actAt on, to a
  // directory: they fail with EISDIR (the first read, with RWF_NOWAIT,
  // fails otherwise and is tried again as a plain read, which fails so).
  void FailTargetReads() {
    if (failWith_ < 0) failWith_ = open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(failWith_, 0);
    TheSeam().failWith = failWith_;
  }

  // Checks an entry's description against stat(2) of dir/name (what a link
  // reaches; a dangling link itself), and its digest against the contents
  // written, when it is a regular file this test wrote.
  void ExpectDescribed(const std::string& dir, const EntryFacts& facts) {
    const std::string name = facts.entry.cFileName;
    const std::string path = dir + "/" + name;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
      ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
    }
    EXPECT_TRUE(facts.pathResolved) << path;
    EXPECT_EQ(facts.fullPath, name == "."    ? dir
                              : name == ".." ? dir.substr(0, dir.rfind('/'))
                                             : path);
    EXPECT_EQ(SizeOf(facts.entry), S_ISDIR(st.st_mode) ? 0u : static_cast<uint64_t>(st.st_size))
        << path;
    EXPECT_EQ(Ticks(facts.entry.ftLastWriteTime), Ticks(st.st_mtim)) << path;
    EXPECT_EQ((facts.entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0, S_ISDIR(st.st_mode))
        << path;
    auto written = contents_.find(name);
    if (S_ISREG(st.st_mode) && written != contents_.end()) {
      EXPECT_EQ(DigestOf(facts), Md5Hex(written->second)) << path;
    } else {
      EXPECT_FALSE(facts.hasDigest) << path;
    }
  }

  // A directory of every kind of entry, "f*" matching most of them:
  // PE files (one with its version block past the first chunk, one past
  // 64 KiB with bytes after its image), files that start with "MZ" and are
  // no PE file, many small files, a named pipe, a socket, a file no one
  // may read, links to a file (one whose own name the mask leaves out), to
  // a named pipe, to the null device, to a directory and to nothing, and
  // directories with files inside.
  // A fresh directory that others may write in, as /tmp: its names may be
  // given to other entries while the reader works, so the reader holds
  // each name before it opens anything.
  std::string SharedSubdirectory(const std::string& name) {
    return SubdirectoryOfMode(name, 01777);
  }

  // A fresh directory of the given mode, owned by the user running the
  // tests (root in CI).
  std::string SubdirectoryOfMode(const std::string& name, mode_t mode) {
    std::string dir = Subdirectory(name);
    EXPECT_EQ(chmod(dir.c_str(), mode), 0) << dir;
    return dir;
  }

  std::string BuildZoo() {
    std::string zoo = SharedSubdirectory("zoo");
    const std::string full = Fixture("full32.exe");
    Write(zoo, "f_full32.exe", full);
    Write(zoo, "f_missing.exe", Fixture("missing_keys.exe"));
    Write(zoo, "f_old.exe", Fixture("old_format.exe"));
    Write(zoo, "f_moved.exe", WithResourcesMoved(full, 0x20000));
    Write(zoo, "f_overlay.exe", full + Pattern(200000, 7));
    Write(zoo, "f_mz", "MZ");
    Write(zoo, "f_mz62", "MZ" + Pattern(60, 8));
    Write(zoo, "f_mzbig", "MZ" + Pattern(100000, 9));
    Write(zoo, "f_big", Pattern((1 << 20) + 1, 10));
    Write(zoo, "f_chunk", Pattern(65536, 11));
    for (unsigned i = 0; i < 120; i++) {
      char name[32];
      snprintf(name, sizeof name, "f_small_%03u", i);
      Write(zoo, name, Pattern(i * 131 % 5000, 100 + i));
    }
    WriteFile(zoo + "/f_closed", Pattern(1000, 12));
    EXPECT_EQ(chmod((zoo + "/f_closed").c_str(), 0), 0);
    Write(zoo, "x_target", Pattern(70000, 13));
    Write(zoo, "g_plain", Pattern(100, 14));
    EXPECT_EQ(mkfifo((zoo + "/f_fifo").c_str(), 0600), 0);
    EXPECT_EQ(mkfifo((zoo + "/x_fifo").c_str(), 0600), 0);
    MakeSocketFile(zoo + "/f_sock");
    MakeDirs(zoo + "/f_sub");
    MakeDirs(zoo + "/f_sub2");
    WriteFile(zoo + "/f_sub/f_inner", "inside");
    const std::pair<const char*, const char*> links[] = {
        {"f_link_file", "x_target"}, {"f_link_inside", "f_small_007"},
        {"f_link_fifo", "x_fifo"},   {"f_link_null", "/dev/null"},
        {"f_link_dir", "f_sub"},     {"f_link_dangling", "nowhere"},
    };
    for (const auto& link : links) {
      EXPECT_EQ(symlink(link.second, (zoo + "/" + link.first).c_str()), 0) << link.first;
    }
    contents_["f_link_file"] = contents_["x_target"];
    contents_["f_link_inside"] = contents_["f_small_007"];
    return zoo;
  }

  void ExpectSizeOfDigestedBytes(const SizeChange& change);

  std::string start_;
  int failWith_ = -1;
  std::map<std::string, std::string> contents_;  // of the regular files written
};

// --- The tests ------------------------------------------------------------

// Directories of no file, one, and counts around the reader's window
// (kWindowPerWorker entries for one worker) and past the listing's parts of 256 names; files of sizes around
// the 64 KiB chunk.  Each entry comes once, in readdir's order, with the
// size and write time of stat(2), the full path, the digest of the bytes
// written, and the last access from before the file was read (the files'
// access times are set to before their write times, which a reading moves
// on where the file system keeps access times).
TEST_F(ReadingTest, EveryMatchOnceInListingOrderWithItsSizeTimesAndDigest) {
  const long long kAccess = 1000000000;
  const long long kWrite = 1100000000;
  struct Case {
    const char* what;
    const char* mask;
    size_t files;
  };
  const Case cases[] = {
      {"an empty directory: \".\" and \"..\"", "*", 0},
      {"a mask that matches nothing", "g*", 3},
      {"one file", "f*", 1},
      {"one short of the window", "f*", kWindowPerWorker - 1},
      {"the window", "f*", kWindowPerWorker},
      {"the window, with \".\" and \"..\"", "*", kWindowPerWorker - 2},
      {"one past the window", "f*", kWindowPerWorker + 1},
      {"a few hundred past", "f*", kWindowPerWorker + 300},
  };
  for (size_t c = 0; c < sizeof cases / sizeof cases[0]; c++) {
    SCOPED_TRACE(cases[c].what);
    const std::string dir = Subdirectory("case" + std::to_string(c));
    for (size_t i = 0; i < cases[c].files; i++) {
      const std::string name = "f" + std::to_string(1000 + i);
      size_t size =
          i < 2 * std::size(kChunkSizes) ? kChunkSizes[i % std::size(kChunkSizes)] : i * 37 % 700;
      Write(dir, name, Pattern(size, static_cast<unsigned>(i)));
    }
    for (const Way& way : EveryWay()) {
      SCOPED_TRACE(way.name);
      for (const auto& written : contents_) SetTimes(dir + "/" + written.first, kAccess, kWrite);
      const std::vector<EntryFacts> facts = Read(dir, way, cases[c].mask);
      ASSERT_EQ(NamesOf(facts), ListedNames(dir, cases[c].mask));
      for (const EntryFacts& entry : facts) {
        ExpectDescribed(dir, entry);
        EXPECT_FALSE(entry.hasVersionBlock) << entry.entry.cFileName;
        if (entry.entry.cFileName[0] == 'f') {
          EXPECT_EQ(Ticks(entry.entry.ftLastAccessTime), Ticks(timespec{kAccess, 0}))
              << entry.entry.cFileName;
        }
      }
    }
    contents_.clear();
  }
}

// The scalar engine reads one file at a time; the vector engines read
// several at once in their lanes, the last busy lane going on alone in the
// scalar engine.  All give the same facts, with the files in memory or
// not: files whose lengths end at every place in a 64-byte block and
// around the chunk, PE files, and entries that are not read.
TEST_F(ReadingTest, EveryEngineGivesTheSameFacts) {
  const std::string dir = Subdirectory("mixed");
  for (unsigned n = 0; n <= 130; n++) {
    Write(dir, "len" + std::to_string(n), Pattern(n, n));
  }
  for (size_t size : kChunkSizes) {
    Write(dir, "chunk" + std::to_string(size), Pattern(size, 7));
  }
  Write(dir, "full32.exe", Fixture("full32.exe"));
  Write(dir, "moved.exe", WithResourcesMoved(Fixture("full32.exe"), 0x20000));
  Write(dir, "missing.exe", Fixture("missing_keys.exe"));
  MakeDirs(dir + "/sub");
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);

  const std::vector<EntryFacts> scalar = Read(dir, Warm(Md5Engine::kScalar), "*");
  ASSERT_EQ(NamesOf(scalar), ListedNames(dir, "*"));
  for (const EntryFacts& entry : scalar) ExpectDescribed(dir, entry);
  ExpectVersionValues(Find(scalar, "full32.exe"), kFullRcValues);
  ExpectVersionValues(Find(scalar, "moved.exe"), kFullRcValues);
  ExpectVersionValues(Find(scalar, "missing.exe"), kMissingKeysValues);
  for (const Way& way : EveryWay()) ExpectSameFacts(Read(dir, way, "*"), scalar, way.name);
}

// Each regular file that matches is opened once (a link to one: its
// target, through the link), whether in its turn or ahead of it, and its
// bytes are read once: one read with bytes at offset 0, and for a file that
// is no PE file, reads that follow each other from its start to its end.
// (A PE file's headers and version block past what the first read brought
// are read again by the PE reader.)  Nothing else is opened: no named
// pipe, socket, device, directory or dangling link, and no name the mask
// leaves out; every descriptor is closed.  Root reads a file of mode 0 like
// any other: the reading runs without the capabilities that let it
// (tests/test_util.h), so that the file is refused as root too, and
// reported unread.  In a directory that others may write in, each name is
// held (O_PATH) and what it reaches opened to be read only as the file
// held; in one whose names only this user and root may change, a regular
// file that is no link is opened by its name.
TEST_F(ReadingTest, EachRegularFileIsOpenedOnceAndReadOnce) {
  const std::string zoo = BuildZoo();
  const std::vector<std::string> matched = ListedNames(zoo, "f*");
  // By identity, the contents of each regular file written (all but the
  // one no one may read), and how many matching names reach it.
  std::map<std::pair<dev_t, ino_t>, std::string> contentsOf;
  std::map<std::pair<dev_t, ino_t>, int> expectedOpens;
  for (const auto& written : contents_) {
    struct stat st;
    ASSERT_EQ(stat((zoo + "/" + written.first).c_str(), &st), 0) << written.first;
    contentsOf[{st.st_dev, st.st_ino}] = written.second;
    if (Matches("f*", written.first.c_str())) expectedOpens[{st.st_dev, st.st_ino}]++;
  }

  std::vector<EntryFacts> scalar;
  for (const bool shared : {true, false}) {
    ASSERT_EQ(chmod(zoo.c_str(), shared ? 01777 : 0755), 0);
    for (const Way& way : EveryWay()) {
      SCOPED_TRACE(std::string(way.name) + (shared ? ", shared directory" : ""));
      size_t descriptors = OpenDescriptors();
      std::vector<EntryFacts> facts;
      ASSERT_TRUE(WithoutPermissionOverride([&] { facts = Read(zoo, way, "f*"); }));
      EXPECT_EQ(OpenDescriptors(), descriptors);
      ASSERT_EQ(NamesOf(facts), matched);
      if (scalar.empty()) scalar = facts;
      ExpectSameFacts(facts, scalar, way.name);

      const Seam& seam = TheSeam();
      std::map<std::string, int> heldByName;
      std::map<std::pair<dev_t, ino_t>, int> opens;
      for (const Opening& opening : seam.openings) {
        // A worker's own descriptor of the directory listed.
        if (S_ISDIR(opening.st.st_mode) && !opening.held) continue;
        if (opening.held) {
          if (opening.path == "/proc/self/fd") continue;  // the way to what is held
          heldByName[opening.path]++;
          EXPECT_TRUE(Matches("f*", opening.path.c_str())) << opening.path << " held";
          continue;
        }
        // Opened to be read only as the file held, never by a name, in a
        // directory of its owner's alone as well.
        EXPECT_EQ(opening.path.compare(0, 14, "/proc/self/fd/"), 0) << opening.path << " opened";
        if (opening.fd < 0) continue;
        EXPECT_TRUE(S_ISREG(opening.st.st_mode)) << opening.path << " opened";
        opens[{opening.st.st_dev, opening.st.st_ino}]++;
      }
      EXPECT_EQ(opens, expectedOpens);
      // Every name that reaches a regular file is held (O_PATH) before
      // anything is opened, whoever may change the directory's names.
      for (const std::string& name : matched) {
        struct stat st;
        if (stat(PathIn(zoo, name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
          EXPECT_GT(heldByName[name], 0) << name;
        }
      }

      for (size_t k = 0; k < seam.openings.size(); k++) {
        const Opening& opening = seam.openings[k];
        if (opening.fd < 0 || opening.held) continue;
        const std::string& contents = contentsOf[{opening.st.st_dev, opening.st.st_ino}];
        std::vector<Reading> reads;
        for (const Reading& reading : seam.readings) {
          if (reading.opening == k && reading.got > 0) reads.push_back(reading);
        }
        EXPECT_EQ(reads.empty(), contents.empty()) << opening.path;
        EXPECT_LE(std::count_if(reads.begin(), reads.end(),
                                [](const Reading& reading) { return reading.offset == 0; }),
                  1)
            << opening.path;
        if (contents.compare(0, 2, "MZ") == 0) continue;
        uint64_t next = 0;
        for (const Reading& reading : reads) {
          EXPECT_EQ(reading.offset, next) << opening.path;
          next = reading.offset + static_cast<uint64_t>(reading.got);
        }
        EXPECT_EQ(next, contents.size()) << opening.path;
      }
    }
  }
}

// What is no regular file is described and never opened: no digest, no
// version block, and the size and write time of what it is (what a link
// reaches; a dangling link, the link itself).  A file no one may read
// (root neither: see above) is described the same way.  A link is marked
// as one, a directory (or a link to one) as a directory, and what must
// never be read as a device.
TEST_F(ReadingTest, WhatIsNoRegularFileIsDescribedAndNeverOpened) {
  const std::string zoo = BuildZoo();
  const DWORD kLink = FILE_ATTRIBUTE_REPARSE_POINT;
  const DWORD kDevice = FILE_ATTRIBUTE_DEVICE;
  const DWORD kDirectory = FILE_ATTRIBUTE_DIRECTORY;
  const std::pair<const char*, DWORD> cases[] = {
      {"f_fifo", kDevice},
      {"f_sock", kDevice},
      {"f_sub", kDirectory},
      {"f_link_fifo", kLink | kDevice},
      {"f_link_null", kLink | kDevice},
      {"f_link_dangling", kLink | kDevice},
      {"f_link_dir", kLink | kDirectory},
      {"f_closed", 0},
  };
  const DWORD kShown = kLink | kDevice | kDirectory;
  for (const Way& way : EveryWay()) {
    SCOPED_TRACE(way.name);
    std::vector<EntryFacts> facts;
    ASSERT_TRUE(WithoutPermissionOverride([&] { facts = Read(zoo, way, "f*"); }));
    for (const auto& c : cases) {
      const EntryFacts* entry = Find(facts, c.first);
      ASSERT_NE(entry, nullptr) << c.first;
      ExpectDescribed(zoo, *entry);
      EXPECT_FALSE(entry->hasDigest) << c.first;
      EXPECT_FALSE(entry->hasVersionBlock) << c.first;
      for (bool found : entry->fieldFound) EXPECT_FALSE(found) << c.first;
      EXPECT_EQ(entry->entry.dwFileAttributes & kShown, c.second) << c.first;
      // Never opened by its name to be read, whatever it is.
      const std::vector<Opening>& openings = TheSeam().openings;
      EXPECT_FALSE(std::any_of(openings.begin(), openings.end(), [&](const Opening& opening) {
        return !opening.held && opening.path == c.first;
      })) << c.first;
    }
  }
}

// The walk searches a directory for subdirectories only when its listing
// may have shown one: whatever the mask, an entry that is a directory, or a
// link that may reach one, keeps the search; a directory of files, named
// pipes and sockets alone, or an empty one, spares it.
TEST_F(ReadingTest, ListingTellsWhetherTheDirectoryMayHoldSubdirectories) {
  const struct {
    const char* what;
    std::vector<std::string> files;
    const char* subdirectory;  // null: none
    const char* link;          // a symbolic link to this target; null: none
    bool fifo;
    const char* mask;
    bool mayHold;
  } cases[] = {
      {"empty", {}, nullptr, nullptr, false, "*", false},
      {"files alone", {"a.txt", "b.dll", "c"}, nullptr, nullptr, false, "*", false},
      {"files and a named pipe", {"a.txt"}, nullptr, nullptr, true, "*.*", false},
      {"a subdirectory", {"a.txt"}, "sub", nullptr, false, "*", true},
      {"a subdirectory the mask leaves out", {"a.txt"}, "sub", nullptr, false, "*.txt", true},
      {"a subdirectory and no match", {"a.txt"}, "sub", nullptr, false, "*.exe", true},
      {"a link to a directory", {"a.txt"}, nullptr, "..", false, "*.txt", true},
      {"a link to a file", {"a.txt"}, nullptr, "a.txt", false, "*", true},
  };
  int made = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = Subdirectory("case" + std::to_string(made++));
    for (const std::string& name : c.files) Write(dir, name, name);
    if (c.subdirectory != nullptr) {
      ASSERT_EQ(mkdir((dir + "/" + c.subdirectory).c_str(), 0700), 0);
    }
    if (c.link != nullptr) {
      ASSERT_EQ(symlink(c.link, (dir + "/link").c_str()), 0);
    }
    if (c.fifo) {
      ASSERT_EQ(mkfifo((dir + "/pipe").c_str(), 0600), 0);
    }
    for (int workers : {1, 3}) {
      Way way = Warm(Md5BestEngine());
      way.workers = workers;
      bool mayHold = !c.mayHold;
      Read(dir, way, c.mask, nullptr, &mayHold);
      EXPECT_EQ(c.mayHold, mayHold) << workers << " workers";
    }
  }
}

// Files changed after the listing: from the report of the first entry,
// files far later in the listing (past the reader's window of entries,
// not yet opened) are rewritten in place with other bytes and another
// length, renamed over, removed, or replaced by a directory, a link to
// the null device, a named pipe or a device node (root only), and early ones (which may be open or read already) are
// rewritten and renamed over.  The late ones are reported as they are at
// their turn (a removed one not at all); an early one with the size of one
// version and the digest of that version's first bytes of that size.
TEST_F(ReadingTest, FileChangedAfterItsListingIsReadAsOneVersion) {
  const std::vector<Way> ways = EveryWay();
  for (size_t run = 0; run < 2 * ways.size(); run++) {
    const size_t w = run % ways.size();
    // Others may write in the directory, or only its owner (root in CI):
    // the owner may swap names as well, so nothing changes.
    const mode_t mode = run < ways.size() ? 01777 : 0755;
    SCOPED_TRACE(std::string(ways[w].name) + (mode == 0755 ? ", mode 755" : ", mode 1777"));
    const std::string dir = SubdirectoryOfMode("changed" + std::to_string(run), mode);
    // The reader's window, past which nothing is listed before the first
    // entry is reported.
    const size_t window =
        std::min(kWindowMost, kWindowPerWorker * static_cast<size_t>(ways[w].workers));
    const size_t late = window - 64;  // how far the late changes move
    for (unsigned i = 0; i < 136 + window; i++) {
      Write(dir, "f" + std::to_string(10000 + i), Pattern(3000 + i, i));
    }
    const std::vector<std::string> names = ListedNames(dir, "f*");
    enum Change { kInPlace, kRenamedOver, kRemoved, kDirectory, kNullDevice, kFifo, kDeviceNode };
    const std::pair<size_t, Change> changes[] = {
        {3, kInPlace},
        {5, kRenamedOver},
        {late + 150, kInPlace},
        {late + 160, kRenamedOver},
        {late + 170, kRemoved},
        {late + 180, kDirectory},
        {late + 185, kFifo},
        {late + 190, kNullDevice},
        {late + 195, kDeviceNode},
    };
    std::map<std::string, std::string> before = contents_;
    std::map<std::string, std::string> after = contents_;
    bool changed = false;
    auto change = [&](const EntryFacts&) {
      if (changed) return;
      changed = true;
      for (const auto& c : changes) {
        const std::string& name = names[c.first];
        const std::string path = PathIn(dir, name);
        const std::string other = Pattern(5000 + c.first, 999);
        if (c.second == kInPlace) {
          WriteFile(path, other);
        } else if (c.second == kRenamedOver) {
          WriteFile(dir + "/new", other);
          ASSERT_EQ(rename((dir + "/new").c_str(), path.c_str()), 0);
        } else {
          ASSERT_EQ(unlink(path.c_str()), 0);
          if (c.second == kDirectory) MakeDirs(path);
          if (c.second == kNullDevice) {
            ASSERT_EQ(symlink("/dev/null", path.c_str()), 0);
          }
          if (c.second == kFifo) {
            ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
          }
          // Only root may make a device node (CI runs as root); a named
          // pipe takes its place otherwise.
          if (c.second == kDeviceNode && mknod(path.c_str(), S_IFCHR | 0644, makedev(1, 3)) != 0) {
            ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
          }
        }
        after[name] = c.second == kInPlace || c.second == kRenamedOver ? other : "";
      }
    };
    const std::vector<EntryFacts> facts = Read(dir, ways[w], "f*", change);
    ASSERT_TRUE(changed);
    for (const Opening& opening : TheSeam().openings) {
      // A worker's own descriptor of the directory listed.
      if (S_ISDIR(opening.st.st_mode)) continue;
      EXPECT_FALSE(!opening.held && opening.fd >= 0 && !S_ISREG(opening.st.st_mode))
          << opening.path << " opened";
      EXPECT_TRUE(opening.held || opening.path.compare(0, 14, "/proc/self/fd/") == 0)
          << opening.path << " opened by name";
    }

    std::vector<std::string> expectedNames = names;
    expectedNames.erase(expectedNames.begin() + static_cast<std::ptrdiff_t>(late + 170));
    ASSERT_EQ(NamesOf(facts), expectedNames);
    for (const EntryFacts& entry : facts) {
      const std::string name = entry.entry.cFileName;
      const std::string& old = before[name];
      const std::string& now = after[name];
      const uint64_t size = SizeOf(entry.entry);
      const size_t place =
          static_cast<size_t>(std::find(names.begin(), names.end(), name) - names.begin());
      if (old == now) {
        EXPECT_EQ(size, old.size()) << name;
        EXPECT_EQ(DigestOf(entry), Md5Hex(old)) << name;
      } else if (now.empty()) {
        EXPECT_FALSE(entry.hasDigest) << name;
        EXPECT_EQ(size, 0u) << name;
      } else if (place > window) {
        EXPECT_EQ(size, now.size()) << name;
        EXPECT_EQ(DigestOf(entry), Md5Hex(now)) << name;
      } else if (ways[w].workers > 1 && place == 3) {
        // Rewritten in place while a worker may be reading it (one thread
        // reads nothing while the callback runs): its reading may find
        // part of each version, as any reading of a file written meanwhile.
        EXPECT_TRUE(size == old.size() || size <= now.size()) << name;
      } else {
        ASSERT_TRUE(entry.hasDigest) << name;
        bool oneVersion = false;
        for (const std::string* version : {&old, &now}) {
          oneVersion = oneVersion || (size <= version->size() &&
                                      DigestOf(entry) == Md5Hex(version->substr(0, size)));
        }
        EXPECT_TRUE(oneVersion) << name << ": size " << size;
      }
    }
  }
}

// A name given to a named pipe or a device node once the opener holds the
// file it named (O_PATH) changes nothing: the file held is the one read,
// never the name again.  Without /proc it is opened by its file handle,
// which takes CAP_DAC_READ_SEARCH: as root (CI) every file keeps its
// digest; without that capability no file can be opened soundly, and each
// is reported without one.
TEST_F(ReadingTest, NameSwappedOnceHeldIsReadAsTheFileHeld) {
  for (const mode_t mode : {mode_t{01777}, mode_t{0755}}) {
    SCOPED_TRACE(mode == 0755 ? "mode 755" : "mode 1777");
    const std::string dir = SubdirectoryOfMode(mode == 0755 ? "swapped755" : "swapped", mode);
    for (unsigned i = 0; i < 8; i++) Write(dir, "f" + std::to_string(i), Pattern(100 + i, i));
    ASSERT_EQ(symlink("f1", (dir + "/f_link").c_str()), 0);
    contents_["f_link"] = contents_["f1"];
    const bool mayOpenByHandle = geteuid() == 0;
    for (bool noProc : {false, true}) {
      for (const Way& way : EveryWay()) {
        SCOPED_TRACE(std::string(way.name) + (noProc ? ", no /proc" : ""));
        Seam& seam = TheSeam();
        seam.noProc = noProc;
        std::set<std::string> swapped;
        seam.afterHold = [&](const std::string& name) {
          // Each of f2 and f5 once: the first a named pipe, the second a
          // device node (root only; a named pipe otherwise).
          if ((name != "f2" && name != "f5") || !swapped.insert(name).second) return;
          const std::string path = PathIn(dir, name);
          ASSERT_EQ(unlink(path.c_str()), 0);
          if (name == "f2" || mknod(path.c_str(), S_IFCHR | 0644, makedev(1, 3)) != 0) {
            ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
          }
        };
        const std::vector<EntryFacts> facts = Read(dir, way, "f*");
        seam.afterHold = nullptr;
        // Each was held before it was opened, whoever may change its names.
        EXPECT_EQ(swapped.size(), 2u);
        for (const Opening& opening : seam.openings) {
          // Without /proc the current directory is opened, for the mount
          // that the file handle is looked up on.
          // A worker reaches the directory listed by a descriptor of its own.
          if (S_ISDIR(opening.st.st_mode)) continue;
          EXPECT_FALSE(!opening.held && opening.fd >= 0 && !S_ISREG(opening.st.st_mode))
              << opening.path << " opened";
        }
        ASSERT_EQ(facts.size(), 9u);
        for (const EntryFacts& entry : facts) {
          const std::string name = entry.entry.cFileName;
          if (noProc && !mayOpenByHandle) {
            EXPECT_FALSE(entry.hasDigest) << name;
            continue;
          }
          ASSERT_TRUE(entry.hasDigest) << name;
          EXPECT_EQ(DigestOf(entry), Md5Hex(contents_[name])) << name;
        }
        // The files swapped away are written back for the next way.
        for (const std::string& name : swapped) {
          ASSERT_EQ(unlink(PathIn(dir, name).c_str()), 0);
          WriteFile(PathIn(dir, name), contents_[name]);
        }
      }
    }
  }
}

// Where statx(2) is refused, entries are described with fstatat(2): the
// same names, sizes, write times and digests, the creation time then the
// last write time.
TEST_F(ReadingTest, StatxRefusedDescribesWithFstatat) {
  const std::string zoo = BuildZoo();
  const Way way = EveryWay().front();
  const std::vector<EntryFacts> described = Read(zoo, way, "f*");
  TheSeam().noStatx = true;
  const std::vector<EntryFacts> facts = Read(zoo, way, "f*");
  ASSERT_EQ(NamesOf(facts), NamesOf(described));
  for (size_t i = 0; i < facts.size(); i++) {
    const WIN32_FIND_DATAA& entry = facts[i].entry;
    const std::string name = entry.cFileName;
    EXPECT_EQ(SizeOf(entry), SizeOf(described[i].entry)) << name;
    EXPECT_EQ(entry.dwFileAttributes, described[i].entry.dwFileAttributes) << name;
    EXPECT_EQ(entry.ftLastWriteTime.dwLowDateTime, described[i].entry.ftLastWriteTime.dwLowDateTime)
        << name;
    EXPECT_EQ(entry.ftCreationTime.dwLowDateTime, entry.ftLastWriteTime.dwLowDateTime) << name;
    EXPECT_EQ(facts[i].hasDigest, described[i].hasDigest) << name;
    if (facts[i].hasDigest) {
      EXPECT_EQ(DigestOf(facts[i]), DigestOf(described[i])) << name;
    }
  }
}

// Reads, with every engine, a directory of the changed file and six others
// read beside it; checks that the file's size is the number of bytes its
// digest covers, the first bytes of what the file holds afterwards (or that
// it has no digest), and that the others keep their digests.
void ReadingTest::ExpectSizeOfDigestedBytes(const SizeChange& change) {
  const std::vector<Way> ways = EveryWay();
  for (size_t w = 0; w < ways.size(); w++) {
    SCOPED_TRACE(ways[w].name + ", " + change.what);
    const std::string dir =
        Subdirectory("size" + std::to_string(w) + "-" + std::to_string(change.atRead) + "-" +
                     std::to_string(change.newSize));
    const std::string path = dir + "/f_target";
    Write(dir, "f_target", Pattern(static_cast<size_t>(kChangedFileSize), 1));
    for (unsigned i = 0; i < 6; i++) {
      Write(dir, "f_other" + std::to_string(i), Pattern(300000, 2 + i));
    }
    Target(path, change.atRead);
    TheSeam().before = [&] { ASSERT_EQ(truncate(path.c_str(), change.newSize), 0); };
    const std::vector<EntryFacts> facts = Read(dir, ways[w], "f*");
    TheSeam().before = nullptr;
    EXPECT_GT(TheSeam().targetReads, change.atRead);

    const std::string now = ReadFile(path);
    ASSERT_EQ(now.size(), static_cast<size_t>(change.newSize));
    const EntryFacts* entry = Find(facts, "f_target");
    ASSERT_NE(entry, nullptr);
    if (entry->hasDigest) {
      const uint64_t size = SizeOf(entry->entry);
      const bool ofWhatIsLeft = DigestOf(*entry) == Md5Hex(now);
      EXPECT_LE(size, now.size()) << "with the digest of "
                                  << (ofWhatIsLeft ? "the bytes left" : "other bytes");
      if (size <= now.size()) {
        EXPECT_EQ(DigestOf(*entry), Md5Hex(now.substr(0, size)));
      }
    }
    for (unsigned i = 0; i < 6; i++) {
      const std::string name = "f_other" + std::to_string(i);
      const EntryFacts* other = Find(facts, name);
      ASSERT_NE(other, nullptr) << name;
      EXPECT_EQ(DigestOf(*other), Md5Hex(contents_[name])) << name;
    }
  }
}

// A file grown while it is read is read up to its size at opening.
TEST_F(ReadingTest, FileGrownWhileReadIsDigestedToItsSizeAtOpening) {
  ExpectSizeOfDigestedBytes({"grown part way", 2, kChangedFileSize + 5000});
}

// A file cut short while it is read is digested as far as its reading
// went: its first chunks, read before the cut, and what was left of it
// after them.  Its size stays the one it had when it was opened.
TEST_F(ReadingTest, FileCutShortWhileReadIsDigestedAsFarAsItGoes) {
  const SizeChange changes[] = {
      {"cut within its second chunk", 1, 100000},
      {"cut within its first chunk", 1, 1000},
      {"emptied part way", 3, 0},
  };
  const std::string before = Pattern(static_cast<size_t>(kChangedFileSize), 1);
  for (const SizeChange& change : changes) {
    for (const Way& way : EveryWay()) {
      SCOPED_TRACE(way.name + ", " + change.what);
      const std::string dir = Subdirectory(
          "cut-" + std::to_string(change.atRead) + "-" + std::to_string(change.newSize) + "-" +
          std::to_string(static_cast<int>(way.engine)) + "-" + std::to_string(way.workers) +
          (way.noWait == NoWait::kAsIs ? "" : "-cold"));
      const std::string path = dir + "/f_target";
      Write(dir, "f_target", before);
      Target(path, change.atRead);
      TheSeam().before = [&] { ASSERT_EQ(truncate(path.c_str(), change.newSize), 0); };
      const std::vector<EntryFacts> facts = Read(dir, way, "f*");
      TheSeam().before = nullptr;
      const EntryFacts* entry = Find(facts, "f_target");
      ASSERT_NE(entry, nullptr);
      EXPECT_EQ(SizeOf(entry->entry), static_cast<uint64_t>(kChangedFileSize));
      // Each read before the cut brought a whole 64 KiB chunk, but for the
      // first read that would have waited, which brought nothing.
      int chunks = change.atRead - (way.noWait == NoWait::kAsIs ? 0 : 1);
      size_t read = static_cast<size_t>(chunks) * 65536;
      size_t digested = std::max(read, static_cast<size_t>(change.newSize));
      EXPECT_EQ(DigestOf(*entry), Md5Hex(before.substr(0, digested)));
    }
  }
}

// A read that fails (at the file's first read, the one after its first
// chunk, one part way, or the PE reader's read of a version block past the
// first chunk) gives no digest, and no version block for the PE file; the
// entry is still reported with its description, and the files read beside
// it in the other lanes keep their digests.
TEST_F(ReadingTest, ReadErrorGivesNoDigestAndLeavesTheOthers) {
  struct Case {
    const char* what;
    const char* name;
    int atRead;
  };
  const Case cases[] = {
      {"its first read", "f_bad", 0},
      {"the read after its first chunk", "f_bad", 1},
      {"a read part way", "f_bad", 6},
      {"the read of its version block", "f_moved.exe", 1},
  };
  const std::string dir = Subdirectory("errors");
  Write(dir, "f_bad", Pattern((1 << 20) + 1, 1));
  Write(dir, "f_moved.exe", WithResourcesMoved(Fixture("full32.exe"), 0x20000));
  for (unsigned i = 0; i < 6; i++) {
    Write(dir, "f_other" + std::to_string(i), Pattern(300000, 2 + i));
  }
  for (unsigned i = 0; i < 20; i++) {
    Write(dir, "f_small" + std::to_string(i), Pattern(i * 100, 10 + i));
  }
  FailTargetReads();
  for (const Way& way : EveryWay()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(way.name + ", " + c.what);
      Target(dir + "/" + c.name, c.atRead);
      const std::vector<EntryFacts> facts = Read(dir, way, "f*");
      EXPECT_GT(TheSeam().targetReads, c.atRead);
      ASSERT_EQ(NamesOf(facts), ListedNames(dir, "f*"));
      for (const EntryFacts& entry : facts) {
        if (c.name == std::string(entry.entry.cFileName)) {
          EXPECT_FALSE(entry.hasDigest);
          EXPECT_FALSE(entry.hasVersionBlock);
          EXPECT_EQ(SizeOf(entry.entry), contents_[c.name].size());
          EXPECT_NE(Ticks(entry.entry.ftLastWriteTime), 0u);
        } else {
          ExpectDescribed(dir, entry);
        }
      }
    }
  }
}

// However the reads go, the facts are those of whole reads: reads that
// bring half of what they ask for (at least a byte; the PE reader's reads
// of a block past the first chunk too), a first read that finds nothing of
// the file in memory (it is then read when its turn comes), or a system
// that can't read without waiting.
TEST_F(ReadingTest, ShortReadsAndReadsThatWouldWaitGiveTheSameFacts) {
  const std::string dir = Subdirectory("short");
  for (size_t size : kChunkSizes) {
    Write(dir, "chunk" + std::to_string(size), Pattern(size, 3));
  }
  for (unsigned i = 0; i < 70; i++) {
    Write(dir, "small" + std::to_string(i), Pattern(i * 67, i));
  }
  Write(dir, "full32.exe", Fixture("full32.exe"));
  Write(dir, "moved.exe", WithResourcesMoved(Fixture("full32.exe"), 0x20000));
  const std::vector<EntryFacts> whole = Read(dir, Warm(Md5Engine::kScalar), "*");
  for (const EntryFacts& entry : whole) ExpectDescribed(dir, entry);
  ExpectVersionValues(Find(whole, "moved.exe"), kFullRcValues);

  struct Mode {
    const char* what;
    bool halve;
    NoWait noWait;
  };
  const Mode modes[] = {
      {"half reads", true, NoWait::kAsIs},
      {"nothing in memory", false, NoWait::kNothingInMemory},
      {"no reads without waiting", false, NoWait::kUnsupported},
      {"half reads, nothing in memory", true, NoWait::kNothingInMemory},
  };
  for (const Mode& mode : modes) {
    for (Md5Engine engine : AvailableEngines()) {
      const Way way = {engine, mode.noWait, EngineName(engine) + ", " + mode.what};
      SCOPED_TRACE(way.name);
      TheSeam().halve = mode.halve;
      ExpectSameFacts(Read(dir, way, "*"), whole, way.name);
      const std::vector<Reading>& reads = TheSeam().readings;
      EXPECT_EQ(std::any_of(reads.begin(), reads.end(),
                            [](const Reading& reading) {
                              return reading.got > 0 &&
                                     static_cast<size_t>(reading.got) < reading.asked;
                            }),
                mode.halve);
    }
  }
}

// A PE file's version strings are those of its .rc source, the same from
// every engine, whether the file is alone in its directory or among a
// hundred others (read in the lanes beside them), and whether its version
// block lies in the first chunk or past it, or the file goes on past its
// image for more than a chunk.
TEST_F(ReadingTest, VersionStringsAloneAndAmongOthers) {
  const std::string full = Fixture("full32.exe");
  const std::string alone = Subdirectory("alone");
  Write(alone, "full32.exe", full);
  const std::string among = Subdirectory("among");
  Write(among, "full32.exe", full);
  Write(among, "moved.exe", WithResourcesMoved(full, 0x20000));
  Write(among, "overlay.exe", full + Pattern(200000, 5));
  Write(among, "missing.exe", Fixture("missing_keys.exe"));
  for (unsigned i = 0; i < 100; i++) {
    Write(among, "f" + std::to_string(i), Pattern(i % 10 == 0 ? 150000 : i * 97, i));
  }
  for (const Way& way : EveryWay()) {
    SCOPED_TRACE(way.name);
    const std::vector<EntryFacts> one = Read(alone, way, "*.exe");
    ASSERT_EQ(one.size(), 1u);
    ExpectVersionValues(&one[0], kFullRcValues);
    EXPECT_EQ(DigestOf(one[0]), Md5Hex(full));

    const std::vector<EntryFacts> many = Read(among, way, "*");
    ASSERT_EQ(NamesOf(many), ListedNames(among, "*"));
    for (const char* name : {"full32.exe", "moved.exe", "overlay.exe"}) {
      const EntryFacts* entry = Find(many, name);
      ASSERT_NE(entry, nullptr) << name;
      ExpectVersionValues(entry, kFullRcValues);
    }
    ExpectVersionValues(Find(many, "missing.exe"), kMissingKeysValues);
    for (const EntryFacts& entry : many) ExpectDescribed(among, entry);
  }
}

// With few descriptors to spare, fewer than the lanes and the files opened
// ahead would take, every file still gets its digest: a file that can't be
// opened for want of a descriptor waits for a lane to give one back.
TEST_F(ReadingTest, FewDescriptorsCostNoDigest) {
  const std::string dir = Subdirectory("few");
  for (unsigned i = 0; i < 300; i++) {
    Write(dir, "f" + std::to_string(i), Pattern(1000 + 997 * i, i));
  }
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  for (rlim_t spare : {rlim_t{3}, rlim_t{10}}) {
    for (const Way& way : EveryWay()) {
      SCOPED_TRACE(way.name + ", " + std::to_string(spare) + " descriptors to spare");
      struct rlimit few = saved;
      // The listing takes one of them.
      few.rlim_cur = static_cast<rlim_t>(OpenDescriptors()) + spare;
      ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &few), 0);
      const std::vector<EntryFacts> facts = Read(dir, way, "f*");
      ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
      ASSERT_EQ(facts.size(), 300u);
      for (const EntryFacts& entry : facts) {
        EXPECT_EQ(DigestOf(entry), Md5Hex(contents_[entry.entry.cFileName]))
            << entry.entry.cFileName;
      }
    }
  }
}

TEST_F(ReadingTest, StoppedReaderHandsOnNothingMoreAndClosesWhatItHadOpen) {
  // Files of up to 300 KiB: when the reader is stopped, lanes are busy in
  // the middle of files and, on a cold cache, files are open ahead.
  const std::string dir = Subdirectory("stop");
  for (unsigned i = 0; i < 200; i++) {
    Write(dir, "f" + std::to_string(i), Pattern(1500 * i, i));
  }
  for (const Way& way : EveryWay()) {
    for (size_t stopAt : {size_t{1}, size_t{7}, size_t{150}}) {
      SCOPED_TRACE(way.name + ", stopped at " + std::to_string(stopAt));
      const size_t descriptors = OpenDescriptors();
      EntryReader* reader = CreateEntryReader(way.engine, way.workers);
      ASSERT_NE(reader, nullptr);
      ASSERT_TRUE(SetCurrentDirectoryA(dir.c_str()));
      TheSeam().noWait = way.noWait;
      Stopping stopping = {reader, stopAt, 0};
      ReadMatchingEntries(reader, "f*", CountAndStop, &stopping);
      FinishReadingEntries(reader);
      EXPECT_EQ(stopping.reported, stopAt);
      EXPECT_EQ(OpenDescriptors(), descriptors);
      // And stays stopped.
      ReadMatchingEntries(reader, "f*", CountAndStop, &stopping);
      EXPECT_EQ(stopping.reported, stopAt);
      EXPECT_TRUE(SetCurrentDirectoryA(start_.c_str()));
      DestroyEntryReader(reader);
    }
  }
}

}  // namespace
