// The build the end-to-end tests run, and how its outputs differ from the
// Linux build's.
//
// By default the tests run the Linux binary of this build tree.  With
// FILETALLY_TARGET=windows they run the Windows build instead, through the
// command in FILETALLY_TOOL: a script that starts filetally.exe under Wine
// (.ci/windows.sh writes one for the 64-bit build and one for the 32-bit
// build, and runs the tests against each in turn), in the C.UTF-8 locale,
// in which Wine reads Linux names as UTF-8 and its ANSI code page is 1252.
// WINEPREFIX, when set, is the tool's prefix, whose Windows folders a test
// may compare with what the tool reports of them.  The two builds do not
// differ from each other.  Expected outputs
// are written once, in the Linux build's form (tests/golden/, the strings
// in the tests); each difference of the Windows build is one function below
// that turns the Linux form into the Windows one, and is the identity for
// the Linux build:
//
// | Difference         | Linux build                    | Windows build (under Wine)       | Function        |
// |--------------------|--------------------------------|----------------------------------|-----------------|
// | line end           | LF                             | CR LF: text-mode streams, both   | ShownLines      |
// |                    |                                | reports and the console          |                 |
// | path form          | /tmp/x/a                       | Z:\tmp\x\a: Wine shows the Linux | ShownPath       |
// |                    |                                | root as drive Z:                 |                 |
// | path length        | any                            | any up to 32,767 UTF-16 units;   | (builds_test)   |
// |                    |                                | under Wine a PE file whose Linux |                 |
// |                    |                                | path is past 4,096 bytes has no  |                 |
// |                    |                                | version block (the VERSION       |                 |
// |                    |                                | library opens by path); it is    |                 |
// |                    |                                | still located and digested       |                 |
// | code page of text  | UTF-8 (version strings are     | the ANSI code page, 1252 here:   | ShownText       |
// |                    | converted from UTF-16; names   | the VERSION library converts the |                 |
// |                    | are passed through)            | strings, the tool the names      |                 |
// |                    |                                | (without best fit); a character  |                 |
// |                    |                                | that 1252 lacks is '?' per       |                 |
// |                    |                                | UTF-16 unit, and the file is     |                 |
// |                    |                                | still read by its own name       |                 |
// |                    | (the Windows-1252 strings of a | (as the system gives them: 1252) | (builds_test)   |
// |                    | 16-bit block are converted)    |                                  |                 |
// | creation time      | the birth time (statx), else   | the last write time: Wine takes  | CreationSeconds |
// |                    | the last write time            | no birth time from Linux         |                 |
// | offset from UTC    | the one in force at that time  | the one in force when the tool   | ShownStamp      |
// |                    | (localtime_r)                  | runs (FileTimeToLocalFileTime)   |                 |
// | dangling symbolic  | reported with the link's own   | not listed: Wine's search skips  | ListedBySearch  |
// | link               | size and times, no digest      | it                               |                 |
// | mask matching      | our own rules, on names only   | the system's: also against 8.3   | (builds_test)   |
// |                    |                                | short names, so "*.dll" matches  |                 |
// |                    |                                | "a.dllx"; not emulated on Linux  |                 |
// | exit status -1     | 255                            | 0xFFFFFFFF, which Wine hands the | (none)          |
// |                    |                                | shell as 255: no difference      |                 |
//
// builds_test.cc states each difference in a test of its own.
#ifndef FILETALLY_TESTS_TARGET_H_
#define FILETALLY_TESTS_TARGET_H_

#include <string>

#include "tests/golden_util.h"

// True when the tests run the Windows build.
bool WindowsBuild();

// text (written with LF line ends) as the build writes it.
std::string ShownLines(const std::string& text);

// An absolute Linux path as the build shows it, and back.
std::string ShownPath(const std::string& linuxPath);
std::string LinuxPathOf(const std::string& shownPath);

// UTF-8 text as the build writes it.
std::string ShownText(const std::string& utf8);

// The creation time the build reports for a file with these times
// (seconds since 1970, UTC; birthTime 0 when the file system has none).
long long CreationSeconds(long long birthTime, long long writeTime);

// "month/day/year hour:minute" of a time as the build shows it in zone tz.
std::string ShownStamp(long long unixSeconds, const std::string& tz);

// A stamp the Linux build wrote in zone tz, as the build under test writes
// the same time.  A stamp in the hour that a change back to standard time
// repeats is ambiguous; expected outputs avoid that hour.
std::string ShownStampOf(const std::string& linuxStamp, const std::string& tz);

// Whether the build's directory search lists the entry at linuxPath.
bool ListedBySearch(const std::string& linuxPath);

// The canonical form of a run of the build under test (see golden_util.h),
// derived from the canonical form of a run of the Linux build: the tree's
// base path is root, the zone tz.
Inventory ShownGolden(const Inventory& linuxForm, const std::string& root, const std::string& tz);

#endif  // FILETALLY_TESTS_TARGET_H_
