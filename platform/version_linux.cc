// Placeholder until the PE version reader lands.
#include "platform/platform.h"

DWORD GetFileVersionInfoSizeA(LPCSTR, DWORD* handle) {
  if (handle) *handle = 0;
  return 0;
}
BOOL GetFileVersionInfoA(LPCSTR, DWORD, DWORD, LPVOID) { return FALSE; }
BOOL VerQueryValueA(LPCVOID, LPCSTR, LPVOID*, UINT*) { return FALSE; }
