// Golden comparison of whole runs: the text report, the CSV report and the
// console output of the real binary, compared byte for byte with expected
// files in tests/golden/.
//
// What a test can't fix in advance is put in the same canonical form on
// both sides before comparing:
// - the path of the directory that holds the tree (root) is written @ROOT@;
// - a creation time (the file system's birth time can't be set) is written
//   @BORN@ when it is exactly the entry's birth time as the test reads it;
// - a directory's three times are written @DIR@ when they are exactly what
//   the test reads after the run (listing a directory touches its times);
// - entries within a directory come in the order the file system lists
//   them, so records, rows and console groups are sorted; that the three
//   outputs follow one and the same order is checked separately.
// The expected files hold the Linux build's form; the Windows build's form
// is derived from them (tests/target.h), and the root, paths and times of a
// run are read in the form of the build under test.
// Set FILETALLY_BLESS=1 to write the canonical form of a run as the new
// expected files (then read them line by line before committing them).
#ifndef FILETALLY_TESTS_GOLDEN_UTIL_H_
#define FILETALLY_TESTS_GOLDEN_UTIL_H_

#include <functional>
#include <string>
#include <vector>

// What one run of the tool left: its status, both reports and the console.
struct RunRecord {
  int status;
  std::string text;     // the text report
  std::string csv;      // the CSV report
  std::string console;  // standard output
};

// Runs the tool on root with mask, TZ set to tz, reports in reportDir;
// prepare, when given, as in RunToolPrepared (tests/test_util.h).
RunRecord RunInventory(const std::string& root, const std::string& mask, const std::string& tz,
                       const std::string& reportDir,
                       const std::function<void()>& prepare = nullptr);

// Splits a text report into its records, a CSV report into its header and
// rows, and the console output into one group per entry (path line and
// digest lines).  A piece ends with its line end.
std::vector<std::string> TextRecords(const std::string& text);
std::vector<std::string> CsvRows(const std::string& csv, const std::string& root);
std::vector<std::string> ConsoleGroups(const std::string& console, const std::string& root);

// The full path a record, row or console group is about.
std::string PathOf(const std::string& piece);

// The canonical form described above.  tz must be the zone of the run.
RunRecord Canonical(const RunRecord& run, const std::string& root, const std::string& tz);

// Compares the canonical form of run with tests/golden/<name>.txt, .csv and
// .out; checks that the text report, the CSV report and the console follow
// the same order.
void ExpectGolden(const std::string& name, const RunRecord& run, const std::string& root,
                  const std::string& tz);

#endif  // FILETALLY_TESTS_GOLDEN_UTIL_H_
