// Names that the system takes for something other than a file
// (names_win32.h).
#include "platform/names_win32.h"

#include <cstring>
#include <initializer_list>

namespace {

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

bool IsDosDeviceName(const char* name) {
  // Only the part before the first dot counts, less its trailing spaces: "nul .tar.gz" is cut to
  // "nul", length 3.
  size_t length = 0;
  while (name[length] != '\0' && name[length] != '.') length++;
  while (length > 0 && name[length - 1] == ' ') length--;
  char base[8];
  // CONOUT$ and its NUL fill base exactly, so longer names must be turned away before the copy.
  if (length < 3 || length > 7) return false;
  for (size_t i = 0; i < length; i++) base[i] = Upper(name[i]);
  base[length] = '\0';
  for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (strcmp(base, device) == 0) return true;
  }
  if (length != 4 || (strncmp(base, "COM", 3) != 0 && strncmp(base, "LPT", 3) != 0)) return false;
  // Plain char may be signed; 0xB9 would then be negative and match nothing.
  const unsigned char digit = static_cast<unsigned char>(base[3]);
  return (digit >= '0' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
}
