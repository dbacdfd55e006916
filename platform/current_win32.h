// The walk's current directory on Windows (current_win32.cc), for the other
// Windows sources of the platform: its full path in UTF-16 units, the
// paths built from it, and the entry the last search of it yielded.
#ifndef FILETALLY_PLATFORM_CURRENT_WIN32_H_
#define FILETALLY_PLATFORM_CURRENT_WIN32_H_

#include <windows.h>

#include <string>

#include "platform/platform.h"

// The identity of an open file; false when it can't be read.  Read from
// the file alone (FileIdInfo: Windows 8 and later), so also where its
// path is longer than the system can name (under Wine, past 4,096 bytes
// of the Linux path); the older call (GetFileInformationByHandle) where
// the system lacks that.
bool IdentityOfHandle(HANDLE handle, FileIdentity* identity);

// True when opened, an open file's identity, is listed, a listing's.  A
// volume serial number of 0 is one the system could not read (Wine gives
// 0 past 4,096 bytes of the Linux path): the index alone decides then.
bool SameIdentity(const FileIdentity& opened, const FileIdentity& listed);

// The current directory's full path ("C:\dir", "C:\", "\\server\share\dir"),
// without the "\\?\" prefix.  False when it can't be had.
bool CurrentDirectoryW(std::wstring* path);

// dir joined with name exactly as listed: "." is dir itself, ".." its
// parent (dir at a root), anything else is appended after one separator,
// trailing dots and spaces and device names (COM1) kept.  False when
// memory can't be had.
bool JoinListedName(const std::wstring& dir, const WCHAR* name, std::wstring* path);

// The form of a full path that opens it as it is written, of any length
// the system takes (32,767 units): "\\?\C:\dir", "\\?\UNC\server\share".
// False when memory can't be had or the path is longer.
bool OpeningPath(const std::wstring& path, std::wstring* opening);

// The current directory, open (for opening its entries relative to it,
// OpenRelative); INVALID_HANDLE_VALUE when it can't be had.  The handle is
// the tracker's, valid until the current directory changes.
HANDLE CurrentDirectoryHandle();

// The volume serial number of the current directory, as read when it was
// entered (0: unknown, as SameIdentity takes it).
ULONGLONG CurrentDirectoryVolume();

// Makes path, a subdirectory of the current directory held open in held
// (checked by the caller to be the one to enter) on the volume of serial
// number volume, the current directory.  False when it can't be (the
// current directory is then as it was).
bool EnterChildDirectory(const std::wstring& path, HANDLE held, ULONGLONG volume);

// What a search of the current directory yielded last: its name as listed
// and, when the listing gave it (known), its identity.  Taken by
// EnterListedDirectory.
void NoteSearchYield(const std::wstring& dir, const WCHAR* name, bool known,
                     const FileIdentity& identity);

// The entry the last search of the current directory yielded, when its
// name in the ANSI code page is ansiName and the listing gave its
// identity: its name as listed and its identity.  False otherwise.
bool LastSearchYield(const char* ansiName, std::wstring* name, FileIdentity* identity);

#endif  // FILETALLY_PLATFORM_CURRENT_WIN32_H_
