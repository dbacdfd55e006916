#include "report/report.h"

#include <cinttypes>
#include <cstring>
#include <string>

#include "digest/digest_file.h"
#include "report/version_fields.h"

namespace {

const char kUnresolvedLine[] =
    "__________________________________________________________________________\n";

// The entry's full path, resolved against the current directory: in buffer
// when it fits, otherwise in *longPath.  Null when it can't be resolved.
const char* ResolveFullPath(const char* name, char (&buffer)[256], std::string* longPath) {
  DWORD length = GetFullPathNameA(name, sizeof buffer, buffer, nullptr);
  if (length == 0) return nullptr;
  if (length < sizeof buffer) return buffer;
  longPath->resize(length);
  DWORD written = GetFullPathNameA(name, length, &(*longPath)[0], nullptr);
  if (written == 0 || written >= length) return nullptr;
  longPath->resize(written);
  return longPath->c_str();
}

uint64_t EntrySize(const WIN32_FIND_DATAA* entry) {
  return (static_cast<uint64_t>(entry->nFileSizeHigh) << 32) | entry->nFileSizeLow;
}

// Writes a time as local "month/day/year hour:minute" without leading
// zeros; "0/0/0 0:0" when it can't be converted.
void WriteStamp(FILE* stream, const FILETIME* utc) {
  FILETIME local;
  SYSTEMTIME calendar = {};
  // A time with the top bit set is past the last one a calendar can show
  // (year 30828), or stands for one before 1601.  Windows' shift into local
  // time doesn't check that, and could move it back into range by the
  // zone's offset: it is no time at all, in every zone.
  if ((utc->dwHighDateTime & 0x80000000u) != 0 || !FileTimeToLocalFileTime(utc, &local) ||
      !FileTimeToSystemTime(&local, &calendar)) {
    calendar = SYSTEMTIME{};
  }
  fprintf(stream, "%d/%d/%d %d:%d", calendar.wMonth, calendar.wDay, calendar.wYear, calendar.wHour,
          calendar.wMinute);
}

// Writes the entry's creation, last-access and last-write times, each after
// its label and followed by end.
void WriteStamps(FILE* stream, const WIN32_FIND_DATAA* entry, const char* const labels[3],
                 const char* end) {
  const FILETIME* times[3] = {&entry->ftCreationTime, &entry->ftLastAccessTime,
                              &entry->ftLastWriteTime};
  for (int i = 0; i < 3; i++) {
    fputs(labels[i], stream);
    WriteStamp(stream, times[i]);
    fputs(end, stream);
  }
}

// The file's version block, read into memory this function allocates; null
// when the file has none or it can't be had or read.  Release it with
// ReleaseVersionBlock.
void* ReadVersionBlock(const char* path, HGLOBAL* memory) {
  *memory = nullptr;
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeA(path, &handle);
  if (size == 0) return nullptr;
  *memory = GlobalAlloc(GMEM_MOVEABLE, size);
  if (*memory == nullptr) return nullptr;
  void* block = GlobalLock(*memory);
  if (block != nullptr && GetFileVersionInfoA(path, handle, size, block)) return block;
  if (block != nullptr) GlobalUnlock(*memory);
  GlobalFree(*memory);
  *memory = nullptr;
  return nullptr;
}

void ReleaseVersionBlock(HGLOBAL memory) {
  if (memory == nullptr) return;
  GlobalUnlock(memory);
  GlobalFree(memory);
}

// Whether the reports read the entry's contents (its version block and its
// digest) at all: only when the listing shows a regular file.  A directory
// has neither (and is spared two openings per report); an entry marked as a
// device (a named pipe, a socket, a device, a file of a kernel pseudo file
// system) must not be opened at all: the open itself can act, and a read
// may never end.
bool ReadsContents(const WIN32_FIND_DATAA* entry) {
  return (entry->dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

// The value of one field in the version block, or null when its key is
// missing.  A value of length 0 is empty: the Windows VERSION library finds
// one but writes no text for it, and its pointer then shows whatever the
// buffer held before.
const char* QueryVersionField(void* block, const VersionField& field) {
  LPVOID value = nullptr;
  UINT length = 0;
  if (!VerQueryValueA(block, field.subBlock, &value, &length) || value == nullptr) return nullptr;
  if (length == 0) return "";
  return static_cast<const char*>(value);
}

// Writes one field of a CSV row, after the comma that ends the field before
// it unless it is the row's first.  A value that holds a comma, a double
// quote, a CR or an LF is quoted as RFC 4180 has it: between double quotes,
// each of its double quotes doubled, right after the comma (a reader takes a
// quote only at the start of a field).  Any other value is written as it
// is, after a comma and a space.
void WriteCsvField(FILE* stream, const char* value, bool first = false) {
  if (!first) fputc(',', stream);
  if (value[strcspn(value, ",\"\r\n")] == '\0') {
    if (!first) fputc(' ', stream);
    fputs(value, stream);
    return;
  }
  fputc('"', stream);
  for (const char* c = value; *c != '\0'; c++) {
    if (*c == '"') fputc('"', stream);
    fputc(*c, stream);
  }
  fputc('"', stream);
}

}  // namespace

void WriteTextRecord(FILE* textReport, const WIN32_FIND_DATAA* entry) {
  char buffer[256];
  std::string longPath;
  const char* path = ResolveFullPath(entry->cFileName, buffer, &longPath);
  if (path == nullptr) {
    fputs(kUnresolvedLine, textReport);
    path = entry->cFileName;
  }
  printf("%s\n", path);

  fprintf(textReport, "Filename: %s\n", path);
  fprintf(textReport, "Size: %" PRIu64 " bytes\n", EntrySize(entry));
  static const char* const kLabels[3] = {
      "Creation Time: ", "Last Access Time: ", "Last Write Time: "};
  WriteStamps(textReport, entry, kLabels, "\n");

  HGLOBAL memory;
  void* block = ReadsContents(entry) ? ReadVersionBlock(path, &memory) : nullptr;
  if (block != nullptr) {
    for (const VersionField& field : kVersionFields) {
      const char* value = QueryVersionField(block, field);
      if (value != nullptr) {
        fprintf(textReport, "%s%s\n", field.textLabel, value);
      } else {
        fputs(field.textMissing, textReport);
      }
    }
    ReleaseVersionBlock(memory);
  }

  fputs("MD5 Hash: ", textReport);
  if (ReadsContents(entry)) DigestFile(path, textReport);
  fputs("\n\n", textReport);
}

void WriteCsvHeader(FILE* csvReport) {
  fputs("Filename:, Size:, Creation Time:, Last Access Time:, Last Write Time:, ", csvReport);
  for (const VersionField& field : kVersionFields) fprintf(csvReport, "%s, ", field.csvTitle);
  fputs("MD5 Hash:\n", csvReport);
}

void WriteCsvRow(FILE* csvReport, const WIN32_FIND_DATAA* entry) {
  char buffer[256];
  std::string longPath;
  const char* path = ResolveFullPath(entry->cFileName, buffer, &longPath);
  if (path == nullptr) path = entry->cFileName;

  WriteCsvField(csvReport, path, true);
  fprintf(csvReport, ", %" PRIu64, EntrySize(entry));
  static const char* const kSeparators[3] = {", ", ", ", ", "};
  WriteStamps(csvReport, entry, kSeparators, "");

  HGLOBAL memory;
  void* block = ReadsContents(entry) ? ReadVersionBlock(path, &memory) : nullptr;
  if (block != nullptr) {
    for (const VersionField& field : kVersionFields) {
      const char* value = QueryVersionField(block, field);
      WriteCsvField(csvReport, value != nullptr ? value : "");
    }
    ReleaseVersionBlock(memory);
  } else {
    fputs(", , , , , , , , , , , , ", csvReport);
  }

  fputs(", ", csvReport);
  if (ReadsContents(entry)) DigestFile(path, csvReport);
  fputs("\n", csvReport);
}
