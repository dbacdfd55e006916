// Opening and listing entries relative to an open directory
// (relative_win32.h), through the system's native NtOpenFile and
// NtQueryDirectoryFile, looked up in NTDLL (which every process has
// loaded) rather than imported.
#include "platform/relative_win32.h"

#include <winternl.h>

namespace {

typedef LONG(NTAPI* NtOpenFileFunction)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK,
                                        ULONG, ULONG);
typedef LONG(NTAPI* NtQueryInformationFileFunction)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, ULONG);
typedef LONG(NTAPI* NtQueryDirectoryFileFunction)(HANDLE, HANDLE, PVOID, PVOID, PIO_STATUS_BLOCK,
                                                  PVOID, ULONG, ULONG, BOOLEAN, PUNICODE_STRING,
                                                  BOOLEAN);

// A service of NTDLL's, or null where it can't be found.
FARPROC NativeService(const char* name) {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr ? GetProcAddress(ntdll, name) : nullptr;
}

// The services, looked up once each: their addresses do not change while
// the process runs, so one thread may look them up for all.
NtOpenFileFunction TheNtOpenFile() {
  static NtOpenFileFunction function =
      reinterpret_cast<NtOpenFileFunction>(reinterpret_cast<void*>(NativeService("NtOpenFile")));
  return function;
}

NtQueryInformationFileFunction TheNtQueryInformationFile() {
  static NtQueryInformationFileFunction function = reinterpret_cast<NtQueryInformationFileFunction>(
      reinterpret_cast<void*>(NativeService("NtQueryInformationFile")));
  return function;
}

NtQueryDirectoryFileFunction TheNtQueryDirectoryFile() {
  static NtQueryDirectoryFileFunction function = reinterpret_cast<NtQueryDirectoryFileFunction>(
      reinterpret_cast<void*>(NativeService("NtQueryDirectoryFile")));
  return function;
}

// The classes of information: FILE_ID_BOTH_DIR_INFO records, and a
// file's index (a LARGE_INTEGER).
const ULONG kFileIdBothDirectoryInformation = 37;
const ULONG kFileInternalInformation = 6;

const LONG kStatusSharingViolation = static_cast<LONG>(0xC0000043);
const LONG kStatusTooManyOpenedFiles = static_cast<LONG>(0xC000011F);
const LONG kStatusInsufficientResources = static_cast<LONG>(0xC000009A);

// The options of NtOpenFile.
const ULONG kDirectoryFile = 0x00000001;
const ULONG kSequentialOnly = 0x00000004;
const ULONG kSynchronousIoNonAlert = 0x00000020;
const ULONG kNonDirectoryFile = 0x00000040;
const ULONG kOpenForBackupIntent = 0x00004000;
const ULONG kOpenReparsePoint = 0x00200000;

// FILE_LIST_DIRECTORY, the access that lists a directory's entries.
const ACCESS_MASK kListDirectory = 0x0001;

}  // namespace

RelativeOpen OpenRelative(HANDLE dir, const std::wstring& name, OpenKind kind, DWORD share,
                          HANDLE* opened) {
  NtOpenFileFunction open = TheNtOpenFile();
  if (open == nullptr || name.size() > 32767) return RelativeOpen::kFailed;
  UNICODE_STRING object;
  object.Buffer = const_cast<PWSTR>(name.c_str());
  object.Length = static_cast<USHORT>(name.size() * sizeof(WCHAR));
  object.MaximumLength = object.Length;
  OBJECT_ATTRIBUTES attributes = {};
  attributes.Length = sizeof attributes;
  attributes.RootDirectory = dir;
  attributes.ObjectName = &object;
  ACCESS_MASK access = SYNCHRONIZE | FILE_READ_ATTRIBUTES;
  ULONG options = kSynchronousIoNonAlert;
  switch (kind) {
    case OpenKind::kDirectoryToList:
      access |= kListDirectory;
      options |= kDirectoryFile | kOpenForBackupIntent;
      break;
    case OpenKind::kDirectoryToHold:
      access |= GENERIC_READ;
      options |= kDirectoryFile | kOpenForBackupIntent | kOpenReparsePoint;
      break;
    case OpenKind::kFile:
      access |= GENERIC_READ;
      options |= kNonDirectoryFile | kSequentialOnly;
      break;
    case OpenKind::kFileItself:
      access |= GENERIC_READ;
      options |= kNonDirectoryFile | kSequentialOnly | kOpenReparsePoint;
      break;
  }
  IO_STATUS_BLOCK status = {};
  HANDLE handle = nullptr;
  LONG result = open(&handle, access, &attributes, &status, share, options);
  if (result >= 0) {
    *opened = handle;
    return RelativeOpen::kOpened;
  }
  if (result == kStatusSharingViolation) return RelativeOpen::kSharingViolation;
  if (result == kStatusTooManyOpenedFiles || result == kStatusInsufficientResources) {
    return RelativeOpen::kNoHandle;
  }
  return RelativeOpen::kFailed;
}

bool FileIndexOf(HANDLE file, ULONGLONG* index) {
  NtQueryInformationFileFunction query = TheNtQueryInformationFile();
  if (query == nullptr) return false;
  LARGE_INTEGER internal;
  IO_STATUS_BLOCK status = {};
  if (query(file, &status, &internal, sizeof internal, kFileInternalInformation) < 0) return false;
  *index = static_cast<ULONGLONG>(internal.QuadPart);
  return true;
}

bool ListRelative(HANDLE dir, const std::wstring& mask, bool restart, void* buffer, DWORD size) {
  NtQueryDirectoryFileFunction list = TheNtQueryDirectoryFile();
  if (list == nullptr || mask.size() > 32767) return false;
  UNICODE_STRING pattern;
  pattern.Buffer = const_cast<PWSTR>(mask.c_str());
  pattern.Length = static_cast<USHORT>(mask.size() * sizeof(WCHAR));
  pattern.MaximumLength = pattern.Length;
  IO_STATUS_BLOCK status = {};
  LONG result =
      list(dir, nullptr, nullptr, nullptr, &status, buffer, size, kFileIdBothDirectoryInformation,
           FALSE, restart ? &pattern : nullptr, restart ? TRUE : FALSE);
  // The end of the listing (STATUS_NO_MORE_FILES) is a warning: negative too.
  return result >= 0;
}
