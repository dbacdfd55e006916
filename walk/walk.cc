#include "walk/walk.h"

#include <cstring>
#include <string>

#include "platform/platform.h"
#include "report/report.h"

namespace {

// The current directory as a full path, however long.
bool SaveCurrentDirectory(std::string* saved) {
  char buffer[256];
  DWORD length = GetCurrentDirectoryA(sizeof buffer, buffer);
  if (length == 0) return false;
  if (length < sizeof buffer) {
    saved->assign(buffer, length);
    return true;
  }
  saved->resize(length);
  DWORD written = GetCurrentDirectoryA(length, &(*saved)[0]);
  if (written == 0 || written >= length) return false;
  saved->resize(written);
  return true;
}

bool IsWalkable(const WIN32_FIND_DATAA& entry) {
  return (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

}  // namespace

bool WalkDirectory(FILE* textReport, FILE* csvReport, const char* directory, const char* mask) {
  std::string saved;
  if (!SaveCurrentDirectory(&saved)) return true;
  if (strcmp(directory, ".") == 0 || strcmp(directory, "..") == 0) return true;
  if (!SetCurrentDirectoryA(directory)) return true;

  WIN32_FIND_DATAA entry;
  HANDLE search = FindFirstFileA(mask, &entry);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      WriteTextRecord(textReport, &entry);
      WriteCsvRow(csvReport, &entry);
    } while (FindNextFileA(search, &entry));
    FindClose(search);
  }

  search = FindFirstFileExA("*.*", FindExInfoStandard, &entry, FindExSearchLimitToDirectories,
                            nullptr, 0);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      if (IsWalkable(entry) && !WalkDirectory(textReport, csvReport, entry.cFileName, mask)) {
        break;  // not back in this directory: its remaining names would resolve elsewhere
      }
    } while (FindNextFileA(search, &entry));
    FindClose(search);
  }

  return SetCurrentDirectoryA(saved.c_str()) != FALSE;
}
