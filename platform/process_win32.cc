// What the process needs of Windows around the walk (platform.h): the
// file-system redirection of a 32-bit program turned off, per thread, and
// a short current directory at the end.
#include "platform/platform.h"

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
