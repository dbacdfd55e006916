// Helpers shared by the tests: throw-away directories, files, and runs of
// the real binary.
#ifndef FILETALLY_TESTS_TEST_UTIL_H_
#define FILETALLY_TESTS_TEST_UTIL_H_

#include <gtest/gtest.h>
#include <sys/types.h>

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "format/version_fields.h"
#include "tests/digest_util.h"

// Path of the filetally binary under test (the one of this build tree, or
// the command in FILETALLY_TOOL), and of the repository.
std::string ToolPath();
std::string SourcePath(const std::string& relative);

// Creates a fresh empty directory under TMPDIR (or /tmp) and returns its
// path, which has no trailing separator.
std::string MakeTempDir();
// Removes a tree of any depth and path length; links are not followed.
void RemoveTree(const std::string& path);

// A fresh empty directory on a tmpfs file system (under /dev/shm), which
// keeps any 64-bit file time; empty when there is none to be had.
std::string MakeTempDirOnTmpfs();

void WriteFile(const std::string& path, const std::string& contents);
// Creates a Unix domain socket file at path (shorter than 108 bytes).
void MakeSocketFile(const std::string& path);
std::string ReadFile(const std::string& path);
// Creates path and its missing parents.
void MakeDirs(const std::string& path);

// Times and zones.  Zones are given as POSIX TZ rules ("EST5EDT,M3.2.0,
// M11.1.0"), so that no zone database is needed.

// Sets a file's access and write times (seconds since 1970, UTC), without
// following links.
void SetTimes(const std::string& path, long long accessTime, long long writeTime);
// The birth time of the entry at path (seconds since 1970, UTC; a link's
// own), or 0 when the file system keeps none.
long long BirthTime(const std::string& path);

// Sets this process's zone (TZ) to tz, for the rest of the test.
void SetZone(const std::string& tz);
// Runs fn with the process's zone set to tz, then puts TZ back as it was.
void InZone(const std::string& tz, const std::function<void()>& fn);

// A time's calendar fields in zone tz (the process's TZ is left as it was).
struct tm LocalTimeIn(long long unixSeconds, const std::string& tz);
// Calendar fields as the reports write a time: "month/day/year hour:minute",
// without leading zeros.
std::string StampOf(const struct tm& parts);
// "month/day/year hour:minute" of a time in zone tz, as the reports write it.
std::string Stamp(long long unixSeconds, const std::string& tz);

struct ToolRun {
  int status;          // exit status, or -1 when it did not exit normally
  std::string output;  // everything written to standard output
  std::string errors;  // everything written to standard error
};

// Runs the binary with args in directory cwd, with TZ set to tz.
ToolRun RunTool(const std::vector<std::string>& args, const std::string& cwd,
                const std::string& tz = "UTC");

// RunTool, with prepare called in the child process just before the binary
// starts (its standard output and error already redirected): to close a
// descriptor, set a limit, arm a watchdog and the like.  It runs in the
// child, so it ends the child with _exit(126) when it fails, and the run
// then has status 126.
ToolRun RunToolPrepared(const std::vector<std::string>& args, const std::string& cwd,
                        const std::function<void()>& prepare, const std::string& tz = "UTC");

// RunToolPrepared for another program, named by its path (filetally-compare).
ToolRun RunProgramPrepared(const std::string& program, const std::vector<std::string>& args,
                           const std::string& cwd, const std::function<void()>& prepare,
                           const std::string& tz = "UTC");

// A child process that takes a write lease on path, as a file server does
// for its clients (Samba's oplocks, an NFS server's delegations), and gives
// it up when the system tells it (SIGIO) that another process opens the
// file, first running atBreak (when given) in the child: while it runs,
// that open waits, so a test acts at that very moment.  Its pid, or -1;
// *leased tells whether the system granted the lease (a file system may
// not offer leases).  The child exits 0 once it gave the lease up, 2 when
// no open came within two minutes.
pid_t LeaseHolder(const std::string& path, bool* leased,
                  const std::function<void()>& atBreak = std::function<void()>());

// Permissions as root.  Root reads, lists and enters whatever the mode bits
// say, through two capabilities (overriding them, and reading and searching
// past them); without those root is held to its mode bits like any owner,
// so a file or directory it made with mode 0 is closed to it.  Tests of
// unreadable entries take the two away, and so run the same code path as
// root (as CI does) as for any other user, for whom nothing changes.

// Runs fn with the two capabilities out of this process's effective set,
// then puts them back.  False (and fn not run) when they can't be taken.
bool WithoutPermissionOverride(const std::function<void()>& fn);

// For RunToolPrepared's prepare: takes the two capabilities away for good,
// from the child's bounding set too, as exec gives root every capability
// that set holds.  Ends the child with _exit(126) when it can't.
void DropPermissionOverrideBeforeExec();

// The strings of the fixture full.rc (tests/fixtures/version/full32.exe and
// full64.exe), in the order of kVersionFields (format/version_fields.h);
// every key is there.
extern const char* const kFullRcValues[kVersionFieldCount];

// A test that works in a throw-away directory, removed afterwards.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::string Path(const std::string& relative) const { return dir_ + "/" + relative; }
  std::string dir_;
};

#endif  // FILETALLY_TESTS_TEST_UTIL_H_
