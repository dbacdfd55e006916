/*
 * Turns expected outputs written in the Linux build's form into what the build under test should
 * produce. ShownGolden splits the text, CSV and console outputs into pieces and hands them to
 * ShownPieces, which drops unlisted entries, rewrites paths and stamps, then applies code page and
 * line ends, and sorts again. The choice of build comes from the environment through WindowsBuild,
 * which the small conversions ask for themselves, so for the Linux build they return their input.
 * ListedBySearch looks at the real file system, so the tree under root must still exist when a
 * golden is converted.
 */
#include "tests/target.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "tests/test_util.h"

namespace {

const char kRootMark[] = "@ROOT@";

// Code page 1252 at 0x80 to 0x9F; the rest of 0x00 to 0xFF is Latin-1, as
// in Unicode.  0 marks the five bytes that Wine maps to the same C1 code.
const unsigned kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// The code point of the UTF-8 sequence at s[*at], and *at moved past it.
// A byte that starts no valid sequence counts as one character of its own.
unsigned NextCodePoint(const std::string& s, size_t* at) {
  // Precondition: *at is below s.size(). For E2 84 A2 the lead gives two extra bytes and the mask
  // 0x0F, so code runs 0x2, 0x84, 0x2122, and *at moves by 3.
  unsigned char lead = static_cast<unsigned char>(s[*at]);
  size_t extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
  if (*at + extra >= s.size()) extra = 0;  // cut short: the lead byte alone
  unsigned code = extra == 0 ? lead : lead & (0x3Fu >> extra);
  for (size_t i = 1; i <= extra; i++) {
    code = (code << 6) | (static_cast<unsigned char>(s[*at + i]) & 0x3Fu);
  }
  *at += 1 + extra;
  return code;
}

std::string ToCp1252(const std::string& utf8) {
  std::string out;
  for (size_t at = 0; at < utf8.size();) {
    unsigned code = NextCodePoint(utf8, &at);
    if (code < 0x80 || (code >= 0xA0 && code <= 0xFF)) {
      out.push_back(static_cast<char>(code));
      continue;
    }
    // The index in the table is the byte's distance from 0x80: U+20AC is at 0 and becomes 0x80,
    // U+2122 is at 25 and becomes 0x99.
    const unsigned* found = std::find(kCp1252High, kCp1252High + 32, code);
    if (found != kCp1252High + 32) {
      out.push_back(static_cast<char>(0x80 + (found - kCp1252High)));
    } else {
      out.append(code > 0xFFFF ? "??" : "?");  // one per UTF-16 unit
    }
  }
  return out;
}

// A path of the Linux form with the base path written @ROOT@, as the build
// under test shows it (still with @ROOT@).
std::string ShownMarkedPath(const std::string& marked, const std::string& root) {
  if (marked.compare(0, sizeof kRootMark - 1, kRootMark) != 0) return marked;
  // The whole path is converted and the converted root cut off again, because the root's length
  // changes too. With root /tmp/x, "@ROOT@/a" becomes "Z:\tmp\x\a"; dropping the 8 characters of
  // "Z:\tmp\x" leaves "@ROOT@\a".
  std::string shown = ShownPath(root + marked.substr(sizeof kRootMark - 1));
  return kRootMark + shown.substr(ShownPath(root).size());
}

bool MarkedPathListed(const std::string& marked, const std::string& root) {
  // A path without the mark can't be placed under root, so it counts as listed and its piece is
  // kept.
  if (marked.compare(0, sizeof kRootMark - 1, kRootMark) != 0) return true;
  return ListedBySearch(root + marked.substr(sizeof kRootMark - 1));
}

std::string ShownStampField(const std::string& value, const std::string& tz) {
  // An empty value or one that starts with '@' is passed through unconverted.
  return value.empty() || value[0] == '@' ? value : ShownStampOf(value, tz);
}

// One record of the text report.
std::string ShownRecord(const std::string& record, const std::string& root, const std::string& tz) {
  const std::string kFilename = "Filename: ";
  const std::string kTimeLabels[3] = {"Creation Time: ", "Last Access Time: ", "Last Write Time: "};
  std::string out;
  for (size_t line = 0; line < record.size();) {
    size_t end = record.find('\n', line);
    // A last line without a line end runs to the end of the record, and none is added to it below,
    // so the record keeps its exact ending.
    end = end == std::string::npos ? record.size() : end;
    std::string text = record.substr(line, end - line);
    if (text.compare(0, kFilename.size(), kFilename) == 0) {
      text = std::string(kFilename).append(ShownMarkedPath(text.substr(kFilename.size()), root));
    }
    for (const std::string& label : kTimeLabels) {
      if (text.compare(0, label.size(), label) == 0) {
        text = std::string(label).append(ShownStampField(text.substr(label.size()), tz));
      }
    }
    out += text;
    if (end < record.size()) out += '\n';
    line = end + 1;
  }
  return out;
}

// One row of the CSV report: path, size, three times, and the rest.
std::string ShownRow(const std::string& row, const std::string& root, const std::string& tz) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (int i = 0; i < 5; i++) {
    size_t end = row.find(", ", start);
    // A row with fewer than five separators is returned unchanged.
    if (end == std::string::npos) return row;
    fields.push_back(row.substr(start, end - start));
    start = end + 2;
  }
  std::string out = ShownMarkedPath(fields[0], root) + ", " + fields[1] + ", ";
  for (size_t i = 2; i < 5; i++) out += ShownStampField(fields[i], tz) + ", ";
  // start is now just past the fifth separator, so the remaining fields are copied unsplit and
  // commas in them do no harm.
  return out + row.substr(start);
}

// One console group: the path line, then the digest lines.
std::string ShownGroup(const std::string& group, const std::string& root) {
  size_t end = group.find('\n');
  if (end == std::string::npos) end = group.size();
  return ShownMarkedPath(group.substr(0, end), root) + group.substr(end);
}

// Transforms, filters, sorts and joins the pieces of one output, as
// Canonical sorts them.
template <typename Fn>
std::string ShownPieces(const std::vector<std::string>& pieces, size_t first,
                        const std::string& root, Fn shown) {
  std::vector<std::string> out;
  for (size_t i = first; i < pieces.size(); i++) {
    // The filter reads the piece before conversion, since the check on disk needs the Linux path.
    if (!MarkedPathListed(PathOf(pieces[i]), root)) continue;
    out.push_back(ShownLines(ShownText(shown(pieces[i]))));
  }
  // Sorting must follow the conversion, because it can change the order: '/' sorts before 'B', but
  // '\' sorts after it.
  std::sort(out.begin(), out.end());
  std::string joined;
  for (const std::string& piece : out) joined += piece;
  return joined;
}

}  // namespace

bool WindowsBuild() {
  const char* target = getenv("FILETALLY_TARGET");
  // Unset, or set to any other value, means the Linux build.
  return target != nullptr && std::string(target) == "windows";
}

std::string ShownLines(const std::string& text) {
  if (!WindowsBuild()) return text;
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string ShownPath(const std::string& linuxPath) {
  // Relative and empty paths stay as they are, with their slashes too.
  if (!WindowsBuild() || linuxPath.empty() || linuxPath[0] != '/') return linuxPath;
  std::string shown = "Z:" + linuxPath;
  std::replace(shown.begin(), shown.end(), '/', '\\');
  return shown;
}

std::string LinuxPathOf(const std::string& shownPath) {
  if (!WindowsBuild() || shownPath.compare(0, 3, "Z:\\") != 0) return shownPath;
  // Dropping two characters keeps the backslash after the colon, which becomes the leading '/'.
  std::string path = shownPath.substr(2);
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

std::string ShownText(const std::string& utf8) { return WindowsBuild() ? ToCp1252(utf8) : utf8; }

long long CreationSeconds(long long birthTime, long long writeTime) {
  if (WindowsBuild()) return writeTime;
  return birthTime != 0 ? birthTime : writeTime;
}

std::string ShownStamp(long long unixSeconds, const std::string& tz) {
  if (!WindowsBuild()) return Stamp(unixSeconds, tz);
  // The offset in force now, whatever the one at that time was.
  long offset = 0;
  // tm_gmtoff is in seconds east of UTC, and has to be read while tz is in force.
  InZone(tz, [&offset] {
    time_t now = time(nullptr);
    struct tm parts;
    localtime_r(&now, &parts);
    offset = parts.tm_gmtoff;
  });
  // Adding the offset first lets gmtime_r yield local fields without applying any daylight rule of
  // its own. In EST5EDT with the tests run in July, the offset is -14400, so noon UTC in January
  // shows as 8:00, where the Linux build shows 7:00.
  time_t shifted = static_cast<time_t>(unixSeconds + offset);
  struct tm parts;
  gmtime_r(&shifted, &parts);
  return StampOf(parts);
}

std::string ShownStampOf(const std::string& linuxStamp, const std::string& tz) {
  if (!WindowsBuild()) return linuxStamp;
  struct tm parts = {};
  if (sscanf(linuxStamp.c_str(), "%d/%d/%d %d:%d", &parts.tm_mon, &parts.tm_mday, &parts.tm_year,
             &parts.tm_hour, &parts.tm_min) != 5) {
    return linuxStamp;
  }
  // struct tm counts months from 0 and years from 1900: "7/4/2024 9:5" gives tm_mon 6 and tm_year
  // 124. The -1 in tm_isdst leaves it to mktime to find out whether daylight time applied.
  parts.tm_mon -= 1;
  parts.tm_year -= 1900;
  parts.tm_isdst = -1;
  time_t utc = 0;
  InZone(tz, [&parts, &utc] { utc = mktime(&parts); });
  return ShownStamp(utc, tz);
}

bool ListedBySearch(const std::string& linuxPath) {
  if (!WindowsBuild()) return true;
  struct stat st;
  // lstat sees the link itself and stat its target, so a link whose target can't be reached is
  // unlisted. A path that doesn't exist is no link and counts as listed.
  bool isLink = lstat(linuxPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  return !isLink || stat(linuxPath.c_str(), &st) == 0;
}

RunRecord ShownGolden(const RunRecord& linuxForm, const std::string& root, const std::string& tz) {
  // Starting from a copy keeps any field not replaced below as the Linux form has it.
  RunRecord shown = linuxForm;
  shown.text = ShownPieces(TextRecords(linuxForm.text), 0, root,
                           [&](const std::string& b) { return ShownRecord(b, root, tz); });
  std::vector<std::string> rows = CsvRows(linuxForm.csv, kRootMark);
  // The header has no path or time and must stay first, so it is converted apart and the sorting
  // starts at row 1.
  std::string header = rows.empty() ? "" : ShownLines(ShownText(rows[0]));
  shown.csv = header + ShownPieces(rows, 1, root,
                                   [&](const std::string& r) { return ShownRow(r, root, tz); });
  shown.console = ShownPieces(ConsoleGroups(linuxForm.console, kRootMark), 0, root,
                              [&](const std::string& g) { return ShownGroup(g, root); });
  return shown;
}
