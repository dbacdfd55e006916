// The console on Windows: whether a stream writes to a console window.
#include <io.h>

#include "platform/platform.h"

// The C runtime's isatty is true for every character device, the null
// device too; only a console has a console mode.
bool IsInteractiveConsole(FILE* stream) {
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}
