#include "compare/report_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "format/code_page.h"

namespace {

// The rows are read a chunk at a time; a row longer than what the buffer
// holds grows it.
constexpr size_t kChunk = 1 << 16;

// The header never holds more than this (it holds 262 bytes).
constexpr size_t kLongestHeader = 1024;

std::string Located(const char* name, long line, const std::string& what) {
  return std::string(name) + ":" + std::to_string(line) + ": " + what;
}

std::string ReadFailure(const char* name) {
  return std::string(name) + ": can't be read: " + strerror(errno);
}

// The buffered rest of a report.  bytes[begin, end) are read but not yet
// parsed, with each CR LF of a Windows report already turned into LF (as a
// text-mode stream reads it); a CR read last is held back (heldCr) until
// the next byte shows whether it starts a line end.
struct RowBuffer {
  FILE* file;
  bool windows;
  size_t longestRow;  // the buffer grows to this and a chunk at most
  std::vector<char> bytes;
  size_t begin;
  size_t end;
  bool heldCr;
  bool atEof;  // the file has nothing more; a held CR is in bytes then
};

// Doubles the buffer, up to longestRow and a chunk.
void Grow(RowBuffer* in) {
  in->bytes.resize(std::min(2 * in->bytes.size(), in->longestRow + kChunk));
}

// Moves what is not yet parsed to the front, grows the buffer when that
// leaves less than half a chunk free, and reads more.  What is not yet
// parsed is never longer than longestRow here (a row not complete in it
// would be longer than that), so the buffer's growth up to longestRow and
// a chunk leaves room to read.  False when the read fails.
bool Refill(RowBuffer* in) {
  if (in->begin > 0) {
    memmove(in->bytes.data(), in->bytes.data() + in->begin, in->end - in->begin);
    in->end -= in->begin;
    in->begin = 0;
  }
  if (in->bytes.size() - in->end < kChunk / 2) Grow(in);
  // A Windows report is read one byte further on, where a CR held back can
  // still go in front of it.
  size_t at = in->end + (in->windows ? 1 : 0);
  size_t got = fread(in->bytes.data() + at, 1, in->bytes.size() - at, in->file);
  if (got == 0) {
    if (ferror(in->file)) return false;
    in->atEof = true;
    if (in->heldCr) in->bytes[in->end++] = '\r';
    in->heldCr = false;
    return true;
  }
  if (!in->windows) {
    in->end += got;
    return true;
  }
  // In a Windows report CR LF becomes LF, in place: out never passes from.
  char* out = in->bytes.data() + in->end;
  const char* from = in->bytes.data() + at;
  const char* last = from + got;
  if (in->heldCr) {
    if (*from != '\n') *out++ = '\r';
    in->heldCr = false;
  }
  while (from < last) {
    const char* cr = static_cast<const char*>(memchr(from, '\r', static_cast<size_t>(last - from)));
    const char* stop = cr == nullptr ? last : cr;
    memmove(out, from, static_cast<size_t>(stop - from));
    out += stop - from;
    if (cr == nullptr) break;
    if (cr + 1 == last) {
      in->heldCr = true;
      break;
    }
    if (cr[1] != '\n') *out++ = '\r';  // a CR of its own stays
    from = cr + 1;
  }
  in->end = static_cast<size_t>(out - in->bytes.data());
  return true;
}

enum class Parsed { kRow, kNeedMore, kMalformed };

// The bytes that end an unquoted value: the comma before the next field,
// the line end, and a double quote, which has no place in one.
struct UnquotedEnds {
  bool at[256] = {};
  constexpr UnquotedEnds() : at() {
    at[static_cast<uint8_t>(',')] = true;
    at[static_cast<uint8_t>('\n')] = true;
    at[static_cast<uint8_t>('"')] = true;
  }
  constexpr bool operator[](uint8_t byte) const { return at[byte]; }
};
constexpr UnquotedEnds kEndsUnquoted;

// How many of the size bytes at text come before the first that ends an
// unquoted value.
size_t UnquotedBytes(const char* text, size_t size) {
  size_t at = 0;
  while (at < size && !kEndsUnquoted[static_cast<uint8_t>(text[at])]) at++;
  return at;
}

// Whether every byte of text is below 0x80; 8 bytes at a time.
bool IsAscii(std::string_view text) {
  constexpr uint64_t kHighBits = 0x8080808080808080u;
  size_t at = 0;
  for (; at + 8 <= text.size(); at += 8) {
    uint64_t word = 0;
    memcpy(&word, text.data() + at, 8);
    if ((word & kHighBits) != 0) return false;
  }
  for (; at < text.size(); at++) {
    if (static_cast<uint8_t>(text[at]) >= 0x80) return false;
  }
  return true;
}

// How a Windows report's text is read: it is taken for code page 1252
// unless its first value with a byte past ASCII is valid UTF-8 (a report
// converted to CR LF line ends after it was written, by an editor or by
// git), and then the report is read as UTF-8 throughout.  Code page 1252
// text past ASCII is almost never valid UTF-8.  Rows whose bytes are all
// ASCII read alike either way, so the choice waits for such a value.
enum class TextForm { kUtf8, kCp1252, kUndecided };

// The place of one row in the buffer, once parsed.
struct RowParse {
  size_t length;     // bytes taken, the line end included
  long lines;        // line ends taken
  int fields;        // fields found
  long problemLine;  // for kMalformed: lines after the row's first one
  std::string problem;
};

// Parses the row at text[0, size).  atEof: nothing follows text.  The
// values go to row->field, through own[] where a value had to be unquoted
// or converted from the report's text form *form, which the first value
// past ASCII decides when it is kUndecided.
Parsed ParseRow(const char* text, size_t size, bool atEof, TextForm* form, ReportRow* row,
                std::string own[kReportColumns], RowParse* parse) {
  size_t at = 0;
  long lines = 0;
  int count = 0;
  for (;;) {
    // One field, starting at text[at]: after the comma, a quoted value
    // stands right there, an unquoted one after a space.
    if (count > 0 && at < size && text[at] == ' ') at++;
    std::string_view value;
    bool quoted = at < size && text[at] == '"';
    if (quoted) {
      long openedOn = lines;
      std::string* unquoted = &own[count < kReportColumns ? count : 0];
      unquoted->clear();
      for (at++;;) {
        const char* quote = static_cast<const char*>(memchr(text + at, '"', size - at));
        size_t stop = quote == nullptr ? size : static_cast<size_t>(quote - text);
        for (size_t i = at; i < stop; i++) lines += text[i] == '\n';
        unquoted->append(text + at, stop - at);
        if (quote == nullptr || stop + 1 == size) {
          if (!atEof) return Parsed::kNeedMore;
          if (quote == nullptr) {
            parse->problemLine = openedOn;
            parse->problem = "a quoted field is not closed (its quote opens this line)";
            return Parsed::kMalformed;
          }
        }
        at = stop + 1;
        if (at < size && text[at] == '"') {  // a doubled quote
          unquoted->push_back('"');
          at++;
          continue;
        }
        break;
      }
      if (at < size && text[at] != ',' && text[at] != '\n') {
        parse->problemLine = lines;
        parse->problem = "text after the closing quote of a field";
        return Parsed::kMalformed;
      }
      value = *unquoted;
    } else {
      size_t start = at;
      at += UnquotedBytes(text + at, size - at);
      if (at < size && text[at] == '"') {
        parse->problemLine = lines;
        parse->problem = "a double quote inside an unquoted field";
        return Parsed::kMalformed;
      }
      if (at == size && !atEof) return Parsed::kNeedMore;
      value = std::string_view(text + start, at - start);
    }
    if (count < kReportColumns) {
      row->field[count] = value;
      if (*form != TextForm::kUtf8 && !IsAscii(value)) {
        if (*form == TextForm::kUndecided) {
          *form = IsValidUtf8(value) ? TextForm::kUtf8 : TextForm::kCp1252;
        }
        if (*form == TextForm::kCp1252) {
          std::string converted;
          AppendUtf8OfCp1252(value, &converted);
          own[count] = std::move(converted);
          row->field[count] = own[count];
        }
      }
    }
    count++;
    if (at < size && text[at] == ',') {
      at++;
      continue;
    }
    // The line end, or the end of a file whose last row has none.
    if (at < size) {
      at++;
      lines++;
    }
    break;
  }
  parse->length = at;
  parse->lines = lines;
  parse->fields = count;
  if (count != kReportColumns) {
    parse->problemLine = 0;
    parse->problem =
        "expected " + std::to_string(kReportColumns) + " fields, found " + std::to_string(count);
    return Parsed::kMalformed;
  }
  return Parsed::kRow;
}

}  // namespace

bool ReadReportHeader(FILE* file, const char* name, ReportBuild* build, std::string* error) {
  std::string line;
  int c = 0;
  while (line.size() < kLongestHeader && (c = getc(file)) != EOF && c != '\n') {
    line.push_back(static_cast<char>(c));
  }
  if (ferror(file)) {
    *error = ReadFailure(name);
    return false;
  }
  if (line.empty() && c == EOF) {
    *error = Located(name, 1, "expected the header of a CSV report, found an empty file");
    return false;
  }
  bool windows = !line.empty() && line.back() == '\r';
  if (windows) line.pop_back();
  if (c != '\n' || line != ReportHeaderLine()) {
    *error = Located(name, 1, "expected the header of a CSV report (\"Filename:, Size:, ...\")");
    return false;
  }
  *build = windows ? ReportBuild::kWindows : ReportBuild::kLinux;
  return true;
}

bool ReadReportRows(FILE* file, const char* name, ReportBuild build, size_t longestRow,
                    const ReportRowSink& onRow, std::string* error) {
  RowBuffer in{
      file, build == ReportBuild::kWindows, longestRow, std::vector<char>(kChunk), 0, 0, false,
      false};
  TextForm form = in.windows ? TextForm::kUndecided : TextForm::kUtf8;
  ReportRow row{};
  std::string own[kReportColumns];
  long line = 2;
  auto tooLong = [&]() {
    *error = Located(name, line, "row longer than " + std::to_string(longestRow) + " bytes");
    return false;
  };
  for (;;) {
    if (in.begin == in.end && in.atEof) return true;
    RowParse parse{};
    Parsed parsed = in.begin == in.end ? Parsed::kNeedMore
                                       : ParseRow(in.bytes.data() + in.begin, in.end - in.begin,
                                                  in.atEof, &form, &row, own, &parse);
    if (parsed == Parsed::kNeedMore) {
      // The row is not complete in what is buffered, so it is longer than
      // that, line end aside: the buffer never grows far past the bound.
      if (in.end - in.begin > longestRow) return tooLong();
      if (!Refill(&in)) {
        *error = ReadFailure(name);
        return false;
      }
      continue;
    }
    if (parsed == Parsed::kMalformed) {
      *error = Located(name, line + parse.problemLine, parse.problem);
      return false;
    }
    // Its length without its line end (the last byte taken, unless the
    // file ends without one).
    const char* last = in.bytes.data() + in.begin + parse.length - 1;
    if (parse.length - (*last == '\n' ? 1 : 0) > longestRow) return tooLong();
    row.line = line;
    if (!onRow(row, error)) return false;
    in.begin += parse.length;
    line += parse.lines;
  }
}
