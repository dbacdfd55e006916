/*
 * Runs the tool over a tree, gathers its text report, CSV report and console output into one
 * record, and compares that record with stored golden files. Each output is cut into pieces at the
 * lines where an entry begins. The entries' order is compared across the three outputs first. Then
 * the root path and the times that differ between runs give way to tokens, and the pieces are
 * sorted and joined. The times are read from the entries themselves, so the tree must still exist,
 * with its times unchanged, when a run is compared.
 */
#include "tests/golden_util.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "tests/target.h"
#include "tests/test_util.h"

// The report names are fixed, so a second run with the same reportDir names the same two files;
// both are read back before returning.
RunRecord RunInventory(const std::string& root, const std::string& mask, const std::string& tz,
                       const std::string& reportDir, const std::function<void()>& prepare) {
  std::string text = reportDir + "/out.txt", csv = reportDir + "/out.csv";
  ToolRun run = prepare ? RunToolPrepared({root, mask, text, csv}, reportDir, prepare, tz)
                        : RunTool({root, mask, text, csv}, reportDir, tz);
  // Not an ASSERT: those need a function that returns void. The record is returned even when this
  // check fails.
  EXPECT_EQ("", run.errors);
  return RunRecord{run.status, ReadFile(text), ReadFile(csv), run.output};
}

namespace {

void ReplaceAll(std::string* s, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement that contains from is not
  // replaced again. from must not be empty, or the loop would find a match at each new position
  // and not end.
  for (size_t at = s->find(from); at != std::string::npos; at = s->find(from, at + to.size())) {
    s->replace(at, from.size(), to);
  }
}

// Splits s before every line that starts with marker (the first piece
// starts at the beginning whatever it holds).
std::vector<std::string> SplitBefore(const std::string& s, const std::string& marker) {
  std::vector<std::string> pieces;
  size_t start = 0;
  size_t line = 0;
  while (line < s.size()) {
    size_t next = s.find('\n', line);
    next = next == std::string::npos ? s.size() : next + 1;
    // With marker "M", "h\nM1\nM2\n" gives "h\n", "M1\n" and "M2\n". The test against start
    // prevents an empty first piece when s itself begins with the marker. Joined in order, the
    // pieces give s back.
    if (line > start && s.compare(line, marker.size(), marker) == 0) {
      pieces.push_back(s.substr(start, line - start));
      start = line;
    }
    line = next;
  }
  if (start < s.size()) pieces.push_back(s.substr(start));
  return pieces;
}

// pieces is a copy, so sorting leaves the caller's order alone.
std::string Join(std::vector<std::string> pieces, bool sort) {
  if (sort) std::sort(pieces.begin(), pieces.end());
  std::string joined;
  for (const std::string& piece : pieces) joined += piece;
  return joined;
}

struct Times {
  bool directory;
  std::string born, access, write;
};

// The entry's times as the reports should show them, read now.  shownPath
// is the entry's path as the build under test shows it.
Times ReadTimes(const std::string& shownPath, const std::string& tz) {
  Times times{false, "", "", ""};
  std::string path = LinuxPathOf(shownPath);
  struct statx st;
  // Links are followed first; a link whose target can't be reached falls back to the link's own
  // times. If both calls fail, the strings stay empty.
  if (statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &st) != 0 &&
      statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &st) !=
          0) {
    return times;
  }
  // A file system may report no birth time, or zero; both are passed on as 0, along with the write
  // time.
  bool born = (st.stx_mask & STATX_BTIME) && st.stx_btime.tv_sec != 0;
  times.directory = S_ISDIR(st.stx_mode);
  times.born = ShownStamp(CreationSeconds(born ? st.stx_btime.tv_sec : 0, st.stx_mtime.tv_sec), tz);
  times.access = ShownStamp(st.stx_atime.tv_sec, tz);
  times.write = ShownStamp(st.stx_mtime.tv_sec, tz);
  return times;
}

// Puts the times of one record's lines, or of one row's fields, in canonical
// form.  labels are the three texts that stand before the three times.
void CanonicalTimes(std::string* piece, const std::string& path, const std::string& tz,
                    const std::string labels[3], const std::string& after) {
  Times times = ReadTimes(path, tz);
  const std::string values[3] = {times.born, times.access, times.write};
  for (int i = 0; i < 3; i++) {
    // Only a directory has all three times replaced. A file keeps its access and write times as
    // reported, so they are compared literally with the golden file.
    if (!times.directory && i > 0) break;
    std::string from = labels[i] + values[i] + after;
    // The label must be followed by exactly the time just read. A wrong time is left in place and
    // shows up as a difference.
    size_t at = piece->find(from);
    if (at != std::string::npos) {
      piece->replace(at, from.size(), labels[i] + (times.directory ? "@DIR@" : "@BORN@") + after);
    }
  }
}

}  // namespace

std::vector<std::string> TextRecords(const std::string& text) {
  // A record starts with its Filename line, or with the line of underscores
  // that stands before a record whose path could not be resolved.
  std::vector<std::string> records;
  for (const std::string& piece : SplitBefore(text, "Filename: ")) {
    const std::string unresolved = ShownLines(std::string(74, '_') + "\n");
    const size_t n = unresolved.size();
    // The cut before "Filename: " leaves the underscore line at the end of the previous piece, so
    // it is moved to the front of the record it belongs to.
    if (!records.empty() && records.back().size() >= n &&
        records.back().compare(records.back().size() - n, n, unresolved) == 0) {
      records.back().resize(records.back().size() - n);
      if (records.back().empty()) records.pop_back();  // the report starts with it
      records.push_back(unresolved + piece);
    } else {
      records.push_back(piece);
    }
  }
  return records;
}

std::vector<std::string> CsvRows(const std::string& csv, const std::string& root) {
  return SplitBefore(csv, root);
}

std::vector<std::string> ConsoleGroups(const std::string& console, const std::string& root) {
  return SplitBefore(console, root);
}

std::string PathOf(const std::string& piece) {
  // 10 is the length of "Filename: ". Without that label the piece is a CSV row or a console
  // group.
  size_t start = piece.compare(0, 10, "Filename: ") == 0 ? 10 : 0;
  // A comma alone does not end a CSV path: "/r/a,b, 5, " gives "/r/a,b". Stopping at "\r" too
  // keeps it out of the path.
  size_t end = piece.find_first_of(start == 0 ? ",\r\n" : "\r\n", start);
  if (start == 0 && end != std::string::npos && piece[end] == ',') {
    // A CSV row: the path ends at the first ", ".
    end = piece.find(", ");
  }
  return piece.substr(start, end - start);
}

RunRecord Canonical(const RunRecord& run, const std::string& linuxRoot, const std::string& tz) {
  RunRecord canonical = run;
  const std::string root = ShownPath(linuxRoot);

  std::vector<std::string> records = TextRecords(run.text);
  const std::string textLabels[3] = {"Creation Time: ", "Last Access Time: ", "Last Write Time: "};
  for (std::string& record : records) {
    CanonicalTimes(&record, PathOf(record), tz, textLabels, ShownLines("\n"));
    // Last, because PathOf and ReadTimes need the real path, not the token.
    ReplaceAll(&record, root, "@ROOT@");
  }
  canonical.text = Join(records, true);

  std::vector<std::string> rows = CsvRows(run.csv, root);
  // Row 0 is the header, which holds no entry.
  for (size_t i = 1; i < rows.size(); i++) {
    // Path, size, then the three times, each field followed by ", ".
    std::string& row = rows[i];
    std::string path = PathOf(row);
    Times times = ReadTimes(path, tz);
    const std::string values[3] = {times.born, times.access, times.write};
    // For "/r/a, 5, T1, " the search begins at 6, finds the separator at 7 and gives 9, where T1
    // starts. If there is none, npos + 2 wraps to 1 and the loop is skipped.
    size_t start = row.find(", ", path.size() + 2) + 2;  // after the size
    for (int f = 0; f < 3 && start >= 2; f++) {
      size_t end = row.find(", ", start);
      if (end == std::string::npos) break;
      if ((f == 0 || times.directory) && row.compare(start, end - start, values[f]) == 0) {
        row.replace(start, end - start, times.directory ? "@DIR@" : "@BORN@");
        // The token may differ in length from the time, so the field's end is looked up again.
        end = row.find(", ", start);
      }
      start = end + 2;
    }
    ReplaceAll(&row, root, "@ROOT@");
  }
  std::string header = rows.empty() ? "" : rows[0];
  if (!rows.empty()) rows.erase(rows.begin());
  // The header is taken out before sorting so that it stays first.
  canonical.csv = header + Join(rows, true);

  std::vector<std::string> groups = ConsoleGroups(run.console, root);
  for (std::string& group : groups) ReplaceAll(&group, root, "@ROOT@");
  canonical.console = Join(groups, true);
  return canonical;
}

void ExpectGolden(const std::string& name, const RunRecord& run, const std::string& linuxRoot,
                  const std::string& tz) {
  const std::string root = ShownPath(linuxRoot);
  // The three outputs follow the same order: the walk's.
  std::vector<std::string> textOrder, csvOrder, consoleOrder;
  // Order has to be checked on the raw run, since Canonical sorts it away.
  for (const std::string& record : TextRecords(run.text)) {
    const std::string unresolved = ShownLines(std::string(74, '_') + "\n");
    textOrder.push_back(PathOf(record.compare(0, unresolved.size(), unresolved) == 0
                                   ? record.substr(unresolved.size())
                                   : record));
  }
  std::vector<std::string> rows = CsvRows(run.csv, root);
  for (size_t i = 1; i < rows.size(); i++) csvOrder.push_back(PathOf(rows[i]));
  for (const std::string& group : ConsoleGroups(run.console, root)) {
    consoleOrder.push_back(PathOf(group));
  }
  EXPECT_EQ(textOrder, csvOrder) << name;
  EXPECT_EQ(textOrder, consoleOrder) << name;

  RunRecord canonical = Canonical(run, linuxRoot, tz);
  std::string base = SourcePath("tests/golden/" + name);
  const char* bless = getenv("FILETALLY_BLESS");
  // Blessing rewrites the golden files from this run instead of comparing. The Windows build is
  // excluded because the files hold the Linux form.
  if (bless != nullptr && bless[0] == '1' && !WindowsBuild()) {
    WriteFile(base + ".txt", canonical.text);
    WriteFile(base + ".csv", canonical.csv);
    WriteFile(base + ".out", canonical.console);
    return;
  }
  // The expected files hold the Linux build's form; the Windows build's is
  // derived from it (tests/target.h).
  RunRecord expected{run.status, ReadFile(base + ".txt"), ReadFile(base + ".csv"),
                     ReadFile(base + ".out")};
  if (WindowsBuild()) expected = ShownGolden(expected, linuxRoot, tz);
  EXPECT_EQ(expected.text, canonical.text) << name << ": text report";
  EXPECT_EQ(expected.csv, canonical.csv) << name << ": CSV report";
  EXPECT_EQ(expected.console, canonical.console) << name << ": console";
}
