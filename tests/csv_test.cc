// The CSV report read back as CSV (RFC 4180) by a reader of the test's own:
// a value that holds a comma, a double quote, a CR or an LF is quoted, so
// that every row has its 18 fields and every value comes back as written.
// Any other value, and so every row without such a character, is written as
// before: after a comma and a space, never quoted (the golden files of
// report_test hold such rows byte for byte).

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/golden_util.h"
#include "tests/target.h"
#include "tests/test_util.h"

namespace {

const char kZone[] = "EST5EDT,M3.2.0,M11.1.0";
const long long kJanuary = 978671100;  // 2001-01-05 05:05 UTC
const long long kJuly = 994219200;     // 2001-07-04 04:00 UTC

const char kEmptyDigest[] = "d41d8cd98f00b204e9800998ecf8427e";
const char kHelloDigest[] = "b1946ac92492d2347c6235b4d2611184";  // "hello\n"
const char kInnerDigest[] = "7720d86e3e282ffd4420f58ef736f620";  // "inner\n"

// One field as it stands in the file: quoted or not, and its text (for a
// quoted field, with its doubled double quotes undone).
struct Field {
  std::string text;
  bool quoted;
};
using Record = std::vector<Field>;

// Reads csv as RFC 4180 has it, a record ending in CR LF or, as on Linux, in
// LF alone.  A field either starts with a double quote and ends at the next
// double quote that is not doubled, right before a comma or the record's
// end, or holds no double quote, CR or LF at all.  Anything else (a quote
// inside an unquoted field, a lone CR, a quoted field that does not end) is
// an error, described in *error.
bool ReadCsv(const std::string& csv, std::vector<Record>* records, std::string* error) {
  size_t i = 0;
  auto fail = [&](const std::string& what) {
    *error = what + " at offset " + std::to_string(i) + " of:\n" + csv;
    return false;
  };
  while (i < csv.size()) {
    Record record;
    for (;;) {
      Field field{"", false};
      if (csv[i] == '"') {
        field.quoted = true;
        for (i++;; i++) {
          if (i >= csv.size()) return fail("a quoted field without its closing quote");
          if (csv[i] == '"') {
            if (i + 1 < csv.size() && csv[i + 1] == '"') {
              i++;
            } else {
              i++;
              break;
            }
          }
          field.text += csv[i];
        }
      } else {
        for (; i < csv.size() && csv[i] != ',' && csv[i] != '\r' && csv[i] != '\n'; i++) {
          if (csv[i] == '"') return fail("a double quote in an unquoted field");
          field.text += csv[i];
        }
      }
      record.push_back(field);
      if (i < csv.size() && csv[i] == ',') {
        i++;
        continue;
      }
      if (csv.compare(i, 2, "\r\n") == 0) {
        i += 2;
      } else if (i < csv.size() && csv[i] == '\n') {
        i++;
      } else {
        return fail(i < csv.size() ? "a field that does not end at a comma or a line end"
                                   : "a last record without its line end");
      }
      break;
    }
    records->push_back(record);
  }
  return true;
}

// The values of a record.  The report writes a comma and a space before an
// unquoted field and a bare comma before a quoted one: the space is the
// separator's, and every unquoted field but the first starts with it.
std::vector<std::string> Values(const Record& record) {
  std::vector<std::string> values;
  for (size_t i = 0; i < record.size(); i++) {
    std::string text = record[i].text;
    if (i > 0 && !record[i].quoted) {
      EXPECT_EQ(0u, text.find(' ')) << "field " << i << ": [" << text << "]";
      text.erase(0, 1);
    }
    values.push_back(text);
  }
  return values;
}

// The records of a CSV report, as values; a failure when it isn't CSV.
std::vector<std::vector<std::string>> Rows(const std::string& csv) {
  std::vector<Record> records;
  std::string error;
  EXPECT_TRUE(ReadCsv(csv, &records, &error)) << error;
  std::vector<std::vector<std::string>> rows;
  rows.reserve(records.size());
  for (const Record& record : records) rows.push_back(Values(record));
  return rows;
}

// The version strings of tests/fixtures/version/full.rc.
const std::vector<std::string> kFullStrings = {"Example Corp.",
                                               "Inventory fixture, with a comma",
                                               "1.2.3.4",
                                               "full",
                                               "\xC2\xA9 2024 Example Corp.",
                                               "full.exe",
                                               "Caf\xC3\xA9 Inventory",
                                               "1.2",
                                               "Line one\nLine two",
                                               "Example\xC2\xAE and Fixture\xE2\x84\xA2",
                                               "",
                                               "Zo\xC3\xAB's build \xF0\x9D\x84\x9E"};

class CsvTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    root_ = Path("tree");
    MakeDirs(root_);
    MakeDirs(Path("reports"));
  }

  // A file in the tree, and the values of its row: the twelve version
  // strings (UTF-8, LF line breaks; none when it has no version resource)
  // and its digest.
  void AddFile(const std::string& name, const std::string& contents,
               const std::vector<std::string>& strings, const std::string& digest) {
    const std::string path = root_ + "/" + name;
    WriteFile(path, contents);
    SetTimes(path, kJanuary, kJuly);
    std::vector<std::string> row = {ShownPath(path), std::to_string(contents.size()), "",
                                    ShownStamp(kJanuary, kZone), ShownStamp(kJuly, kZone)};
    for (size_t i = 0; i < 12; i++) {
      row.push_back(strings.empty() ? "" : ShownLines(ShownText(strings[i])));
    }
    row.push_back(digest);
    expected_[ShownPath(path)] = row;
  }

  // A directory in the tree; its rows are checked for their path, size and
  // empty fields (its times move as it is listed: report_test has them).
  void AddDir(const std::string& name) {
    MakeDirs(root_ + "/" + name);
    dirs_.insert(ShownPath(root_ + "/" + name));
  }

  // Runs the tool and checks every row against what was added: 18 fields,
  // each value as written, every file once.  Returns the report.
  std::string RunAndCheck(const std::string& mask) {
    RunRecord run = RunInventory(root_, mask, kZone, Path("reports"));
    EXPECT_EQ(0, run.status);
    std::vector<std::vector<std::string>> rows = Rows(run.csv);
    EXPECT_FALSE(rows.empty());
    if (rows.empty()) return run.csv;
    EXPECT_EQ(ShownLines("\n"), run.csv.substr(run.csv.size() - ShownLines("\n").size()));
    EXPECT_EQ(
        (std::vector<std::string>{
            "Filename:", "Size:", "Creation Time:", "Last Access Time:", "Last Write Time:",
            "Company Name:", "File Description:", "File Version:", "Internal Name:",
            "Legal Copyright:", "Original File Name:", "Product Name:", "Product Version:",
            "Comments:", "Legal Trademark:", "Private Build:", "Special Build:", "MD5 Hash:"}),
        rows[0]);
    std::set<std::string> dirs = dirs_;
    dirs.insert(ShownPath(root_));
    dirs.insert(ShownPath(dir_));  // the ".." of the starting directory
    std::map<std::string, int> seen;
    for (size_t r = 1; r < rows.size(); r++) {
      const std::vector<std::string>& row = rows[r];
      EXPECT_EQ(18u, row.size()) << "row " << r << " of:\n" << run.csv;
      if (row.size() != 18) continue;
      seen[row[0]]++;
      auto expected = expected_.find(row[0]);
      if (expected != expected_.end()) {
        std::vector<std::string> want = expected->second;
        want[2] = ShownStamp(CreationSeconds(BirthTime(LinuxPathOf(row[0])), kJuly), kZone);
        EXPECT_EQ(want, row) << "row " << r;
        continue;
      }
      EXPECT_EQ(1u, dirs.count(row[0])) << "row " << r << " is about [" << row[0] << "]";
      EXPECT_EQ("0", row[1]) << row[0];
      for (size_t f = 2; f < 5; f++) {
        int month, day, year, hour, minute;
        char end;
        EXPECT_EQ(5, sscanf(row[f].c_str(), "%d/%d/%d %d:%d%c", &month, &day, &year, &hour, &minute,
                            &end))
            << row[0] << ": [" << row[f] << "]";
      }
      for (size_t f = 5; f < 18; f++) EXPECT_EQ("", row[f]) << row[0] << ", field " << f;
    }
    for (const auto& file : expected_) EXPECT_EQ(1, seen[file.first]) << file.first;
    for (const std::string& dir : dirs_) EXPECT_LE(1, seen[dir]) << dir;
    return run.csv;
  }

  // A line of the report, as the build writes it.
  static bool HasLine(const std::string& csv, const std::string& line) {
    return csv.find(ShownLines("\n" + line + "\n")) != std::string::npos;
  }

  std::string root_;
  std::map<std::string, std::vector<std::string>> expected_;
  std::set<std::string> dirs_;
};

TEST_F(CsvTest, CommasInNamesAndVersionStringsAreQuoted) {
  AddFile("plain.txt", "hello\n", {}, kHelloDigest);
  AddFile("a,b.txt", "inner\n", {}, kInnerDigest);
  AddDir("dir, with comma");
  AddFile("dir, with comma/inner.txt", "", {}, kEmptyDigest);
  AddFile("tool.exe", ReadFile(SourcePath("tests/fixtures/version/full32.exe")), kFullStrings,
          "65a0abe121e9a3bff4c94dbfe526a27f");
  std::string csv = RunAndCheck("*.*");

  // Byte for byte: a row without any of the four characters is written as
  // it always was; a quoted field follows a bare comma.
  const std::string jul = ShownStamp(kJuly, kZone), jan = ShownStamp(kJanuary, kZone);
  const std::string plain = ShownPath(root_ + "/plain.txt");
  std::string born = ShownStamp(CreationSeconds(BirthTime(root_ + "/plain.txt"), kJuly), kZone);
  EXPECT_TRUE(HasLine(csv, plain + ", 6, " + born + ", " + jan + ", " + jul +
                               ", , , , , , , , , , , , , " + kHelloDigest))
      << csv;
  const std::string comma = ShownPath(root_ + "/a,b.txt");
  born = ShownStamp(CreationSeconds(BirthTime(root_ + "/a,b.txt"), kJuly), kZone);
  EXPECT_TRUE(HasLine(csv, "\"" + comma + "\", 6, " + born + ", " + jan + ", " + jul +
                               ", , , , , , , , , , , , , " + kInnerDigest))
      << csv;
  EXPECT_NE(std::string::npos,
            csv.find(ShownLines("\n\"" + ShownPath(root_ + "/dir, with comma") + "\", 0, ")));
  EXPECT_NE(std::string::npos,
            csv.find(", Example Corp.,\"Inventory fixture, with a comma\", 1.2.3.4, full, "));
  // On Windows the text-mode stream writes the line break as CR LF, within
  // the quotes as anywhere else.
  EXPECT_NE(std::string::npos, csv.find(ShownLines(", 1.2,\"Line one\nLine two\", Example")));
}

TEST_F(CsvTest, DoubleQuotesAndCarriageReturnsInVersionStringsAreQuoted) {
  // full32.exe with four strings changed in place (each to one of the same
  // length in UTF-16 units): a double quote at the start of a value, one
  // with a double quote, a comma and a CR LF, a lone CR, a double quote in
  // the middle of a value.
  std::string exe = ReadFile(SourcePath("tests/fixtures/version/full32.exe"));
  std::vector<std::string> strings = kFullStrings;
  struct Change {
    int index;         // of the string
    const char* from;  // a part of it, ASCII and "\xC3\xAB" (e with diaeresis)
    const char* to;
  } changes[] = {{0, "Example Corp.", "\"Example\" Co."},
                 {1, "Inventory fixture, with a comma", "A \"fixture\", with\r\na CR LF, too"},
                 {8, "Line one\nLine two", "Line one\rLine two"},
                 {11, "Zo\xC3\xAB's", "Zo\xC3\xAB\"s"}};
  auto utf16 = [](const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
      unsigned c = static_cast<unsigned char>(text[i]);
      if (c == 0xC3) c = 0xC0 | (static_cast<unsigned char>(text[++i]) & 0x3F);
      out += static_cast<char>(c);
      out += '\0';
    }
    return out;
  };
  for (const Change& change : changes) {
    // The first occurrence is the string's own (CompanyName comes before
    // LegalCopyright, which also holds "Example Corp.").
    std::string from = utf16(change.from), to = utf16(change.to);
    ASSERT_EQ(from.size(), to.size()) << change.to;
    size_t at = exe.find(from);
    ASSERT_NE(std::string::npos, at) << change.from;
    exe.replace(at, from.size(), to);
    std::string& value = strings[static_cast<size_t>(change.index)];
    value.replace(value.find(change.from), strlen(change.from), change.to);
  }
  AddFile("quoted.exe", exe, strings, "1dbab5fdcdfc495fb53d78089817e9dd");
  std::string csv = RunAndCheck("quoted.exe");

  EXPECT_NE(std::string::npos, csv.find(", " + ShownStamp(kJuly, kZone) +
                                        ",\"\"\"Example\"\" Co.\",\"A \"\"fixture\"\", with" +
                                        ShownLines("\r\n") + "a CR LF, too\", 1.2.3.4, "))
      << csv;
  EXPECT_NE(std::string::npos, csv.find(", 1.2,\"Line one\rLine two\", Example")) << csv;
  EXPECT_NE(std::string::npos,
            csv.find(", ,\"" + ShownText("Zo\xC3\xAB\"\"s build \xF0\x9D\x84\x9E") + "\", 1dbab"))
      << csv;
}

TEST_F(CsvTest, DoubleQuotesAndLineBreaksInNamesAreQuoted) {
  if (WindowsBuild()) {
    GTEST_SKIP() << "a Windows file name can't hold a double quote, a CR or an LF";
  }
  AddFile("say \"hi\".txt", "hello\n", {}, kHelloDigest);
  AddFile("line\nfeed.txt", "inner\n", {}, kInnerDigest);
  AddFile("carriage\rreturn.txt", "", {}, kEmptyDigest);
  AddFile("all, \"four\"\r\n.txt", "", {}, kEmptyDigest);
  AddDir("dir \"q\"\n");
  AddFile("dir \"q\"\n/inner.txt", "hello\n", {}, kHelloDigest);
  AddFile("plain.txt", "hello\n", {}, kHelloDigest);
  std::string csv = RunAndCheck("*.*");

  EXPECT_NE(std::string::npos, csv.find("\n\"" + root_ + "/say \"\"hi\"\".txt\", 6, ")) << csv;
  EXPECT_NE(std::string::npos, csv.find("\n\"" + root_ + "/line\nfeed.txt\", 6, ")) << csv;
  EXPECT_NE(std::string::npos, csv.find("\n\"" + root_ + "/carriage\rreturn.txt\", 0, ")) << csv;
  EXPECT_NE(std::string::npos, csv.find("\n\"" + root_ + "/all, \"\"four\"\"\r\n.txt\", 0, "))
      << csv;
  EXPECT_NE(std::string::npos, csv.find("\n\"" + root_ + "/dir \"\"q\"\"\n/inner.txt\", 6, "))
      << csv;
  EXPECT_NE(std::string::npos, csv.find("\n" + root_ + "/plain.txt, 6, ")) << csv;
}

}  // namespace
