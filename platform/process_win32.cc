// What the process needs of Windows around the walk (platform.h): the
// standard handles before anything is opened, the file-system redirection
// of a 32-bit program turned off, per thread, and a short current
// directory at the end.
#include <fcntl.h>
#include <io.h>

#include "platform/platform.h"

bool GuardProcess() {
  for (int fd = 0; fd <= 2; fd++) {
    // The C runtime keeps the numbers 0-2 for itself whatever the process
    // was given, but without a handle behind them; the standard handles are
    // made the null device too, for anything that asks for them.
    intptr_t handle = _get_osfhandle(fd);
    if (handle != -1 && handle != -2) continue;
    int null = _open("NUL", _O_RDWR | _O_BINARY);
    if (null < 0) return false;
    bool moved = null == fd || _dup2(null, fd) == 0;
    if (null != fd) _close(null);
    if (!moved) return false;
    const DWORD kStandard[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    SetStdHandle(kStandard[fd], reinterpret_cast<HANDLE>(_get_osfhandle(fd)));
  }
  return true;
}

void TurnOffFileSystemRedirection() {
  // Only 64-bit Windows has the service (and turns anything off only for a
  // 32-bit program): it is looked up, never linked to.
  typedef BOOL(WINAPI * Disable)(PVOID*);
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return;
  FARPROC found = GetProcAddress(kernel, "Wow64DisableWow64FsRedirection");
  if (found == nullptr) return;
  Disable disable = reinterpret_cast<Disable>(reinterpret_cast<void*>(found));
  PVOID previous = nullptr;
  disable(&previous);
}

void LeaveLongCurrentDirectory() {
  WCHAR current[MAX_PATH];
  DWORD length = GetCurrentDirectoryW(MAX_PATH, current);
  if (length != 0 && length < MAX_PATH) return;
  WCHAR windows[MAX_PATH];
  UINT windowsLength = GetSystemWindowsDirectoryW(windows, MAX_PATH);
  if (windowsLength != 0 && windowsLength < MAX_PATH && SetCurrentDirectoryW(windows)) return;
  SetCurrentDirectoryW(L"C:\\");
}
