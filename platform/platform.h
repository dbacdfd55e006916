// The operating-system services the rest of Filetally calls, under their
// Win32 names.  On Windows they are the real KERNEL32 and VERSION functions,
// the VERSION ones behind a check of our own (below); on Linux this header
// declares the few types and constants we use, and our own implementations
// define the services, one source per area: directory_linux.cc (current
// directory, full paths), search_linux.cc (directory search and listings),
// describe_linux.cc (describing entries), files_linux.cc (regular files),
// time_linux.cc, memory_linux.cc, console_linux.cc and version_linux.cc.  A few services are
// our own, on both platforms (at the end).
//
// Every call reports success or failure through its result alone; none of
// them prints or ends the process.
#ifndef FILETALLY_PLATFORM_PLATFORM_H_
#define FILETALLY_PLATFORM_PLATFORM_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#ifdef _WIN32

#include <windows.h>

// --- Version resources, checked first (version_win32.cc) ------------------
//
// The system's VERSION library reads a file's resources by the offsets and
// lengths they hold, and faults on a damaged file.  It is given only files
// that our PE reader (pe/pe_file.h) finds sound (ReadFileVersionInfo,
// below), and asked only about paths that it finds in the block
// (pe/version_block.h): a lookup goes through this one, under the system's
// own name.  The buffer holds a header of ours, the system's own buffer,
// and a scratch of ours.

// The system's VerQueryValueA on the system's buffer in block, for a path
// that CheckVersionPath finds in that buffer's block; FALSE otherwise.  A
// text value is the system's, never more than the length it gives; where
// the system finds a text but gives it length 0 (its conversion found no
// room), it is the node's own text up to its first NUL, converted to the
// ANSI code page in the scratch.
BOOL CheckedVerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* value, PUINT length);

#define VerQueryValueA CheckedVerQueryValueA

#else  // Linux

typedef uint32_t DWORD;
typedef uint16_t WORD;
typedef int BOOL;
typedef unsigned int UINT;
typedef void* HANDLE;
typedef void* HGLOBAL;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef char* LPSTR;
typedef const char* LPCSTR;

#define TRUE 1
#define FALSE 0
#define MAX_PATH 260

// A time as 100-nanosecond intervals since 1601-01-01 00:00 UTC, as two
// 32-bit words.
struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

// A FILETIME split into calendar fields.
struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;  // 0 = Sunday
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};

#define FILE_ATTRIBUTE_DIRECTORY 0x10u
// Set on an entry whose contents are never read: one that is neither a
// directory nor a regular file (a named pipe, a socket, a device, a link
// that can't be followed).  (A regular file on one of the kernel's pseudo
// file systems is refused when it is to be opened: OpenListedFile.)  Win32
// reserves the bit; its searches never set it on a file of a disk.
#define FILE_ATTRIBUTE_DEVICE 0x40u
#define FILE_ATTRIBUTE_NORMAL 0x80u
// Set, together with the directory bit, on a symbolic link to a directory:
// the walk reports such an entry but never descends into it.
#define FILE_ATTRIBUTE_REPARSE_POINT 0x400u

// One directory entry as the search yields it.  cFileName holds the bare
// name (at most 255 bytes on Linux, so it always fits).
struct WIN32_FIND_DATAA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  char cFileName[MAX_PATH];
};

#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(~static_cast<uintptr_t>(0)))
#define GMEM_MOVEABLE 0x0002u

// --- Current directory ---------------------------------------------------

// Writes the current directory as a full path into buffer and returns its
// length without the terminator.  When the path does not fit bufferLength
// characters (terminator included), nothing is written and the result is
// the size needed, terminator included.  0 means failure.  A working
// directory of any length is read.
DWORD GetCurrentDirectoryA(DWORD bufferLength, LPSTR buffer);

// Makes path (absolute, or relative to the current directory) the current
// directory.  Paths of any length are accepted, and links in them are
// followed, except in these two steps, which the walk takes:
// - The bare name of the entry that the last search of the current
//   directory yielded enters that entry only as the directory the search
//   saw: opened relative to the current directory without following a link
//   (O_DIRECTORY | O_NOFOLLOW), and only with the device and inode seen.
// - "..", below the last directory entered by a path, goes back to the
//   directory the current one was entered from: only to that directory (by
//   device and inode), and only while it is still found at its full path
//   (a path longer than the system takes in one call: while its parent
//   still holds it under its name).
// Non-zero means success; on failure the current directory is unchanged,
// except when a step back up fails.  The current directory is then "lost"
// at the level that could not be reached (as after a search that found its
// directory moved): GetCurrentDirectoryA, GetFullPathNameA of relative
// names and searches fail, and only absolute paths and ".." are accepted.
// A lost ".." reaches the level above when it can still be reached from
// the last directory entered by a path, through the directories entered on
// the way down (each by its name, as the same directory); otherwise it
// fails and is lost one level higher.
BOOL SetCurrentDirectoryA(LPCSTR path);

// --- Directory search ----------------------------------------------------

// Starts a search of the current directory for the names that match mask
// ("*" any run of bytes, "?" one byte, ASCII letters without regard to case;
// "*.*" matches every name).  The directory's listing is taken whole when the
// search starts, so no descriptor stays open.  The listing counts only when,
// once read, the directory is still found at its full path (checked as for
// ".." by SetCurrentDirectoryA); when it is not (it was moved or removed
// meanwhile), the search finds nothing and the current directory is lost
// (SetCurrentDirectoryA).  Returns INVALID_HANDLE_VALUE when nothing
// matches; otherwise fills data with the first match.  Entries are described
// without being opened for reading (only the first regular file of each
// device is looked at through an O_PATH descriptor, to tell its file
// system); a symbolic link by what it points to, with
// FILE_ATTRIBUTE_REPARSE_POINT added.  A directory has
// FILE_ATTRIBUTE_DIRECTORY, an entry whose contents are never to be read
// FILE_ATTRIBUTE_DEVICE, and a regular file neither (FILE_ATTRIBUTE_NORMAL
// when no other bit is set).
HANDLE FindFirstFileA(LPCSTR mask, WIN32_FIND_DATAA* data);

enum FINDEX_INFO_LEVELS { FindExInfoStandard, FindExInfoBasic };
enum FINDEX_SEARCH_OPS { FindExSearchNameMatch, FindExSearchLimitToDirectories };

// FindFirstFileA with a search operation.  FindExSearchLimitToDirectories is
// advisory, as on Windows: the search may leave out entries that are not
// directories (here: those the listing itself says are neither directories
// nor links), and callers still test the directory bit.  data is a
// WIN32_FIND_DATAA; filter must be null and flags 0.
HANDLE FindFirstFileExA(LPCSTR mask, FINDEX_INFO_LEVELS level, LPVOID data, FINDEX_SEARCH_OPS op,
                        LPVOID filter, DWORD flags);

// Fills data with the next match.  0 when there is none.
BOOL FindNextFileA(HANDLE search, WIN32_FIND_DATAA* data);

// Ends a search that FindFirstFileA started.
BOOL FindClose(HANDLE search);

// --- Full paths ----------------------------------------------------------

// Joins name to the current directory, normalised (no "." or ".."
// components, no doubled or trailing separator), and writes it to buffer.
// Returns its length without the terminator; when it does not fit
// bufferLength characters, writes nothing and returns the size needed,
// terminator included.  0 means failure.  *filePart, when filePart is not
// null, is set to the last component inside buffer.
DWORD GetFullPathNameA(LPCSTR name, DWORD bufferLength, LPSTR buffer, LPSTR* filePart);

// --- Time ----------------------------------------------------------------

// Shifts a UTC time into local time, by the offset from UTC in force at
// that time (TZ is honoured).  0 when the time can't be converted.
BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local);

// Splits a time into calendar fields.  0 when the time is out of range.
BOOL FileTimeToSystemTime(const FILETIME* time, SYSTEMTIME* calendar);

// --- Memory --------------------------------------------------------------

// A block of size bytes; null on failure.  GlobalLock gives its address.
HGLOBAL GlobalAlloc(UINT flags, size_t size);
LPVOID GlobalLock(HGLOBAL memory);
BOOL GlobalUnlock(HGLOBAL memory);
HGLOBAL GlobalFree(HGLOBAL memory);  // null on success

// --- Version resources (version_linux.cc) --------------------------------

// The size in bytes of the buffer that GetFileVersionInfoA needs for the
// version block of the file at path, or 0 when the file has no version block,
// is not a regular file, is not a well-formed PE file, or can't be read.
// The size leaves room for the UTF-8 text of every value (up to 3 bytes for
// each UTF-16 unit, and a terminator).  Only the headers, the resource
// directory entries on the way and the block are read; a file that doesn't
// start with "MZ" costs one read of its start.  *handle is set to 0.
DWORD GetFileVersionInfoSizeA(LPCSTR path, DWORD* handle);

// Reads the version block of the file at path into data, which holds
// length bytes (the size GetFileVersionInfoSizeA reported).  Non-zero on
// success.  On failure (the file can't be read, or changed so that its
// block no longer fits length) data is marked empty, when it holds at least
// 16 bytes, and every lookup in it fails.
BOOL GetFileVersionInfoA(LPCSTR path, DWORD handle, DWORD length, LPVOID data);

// Looks up a sub-block path such as "\StringFileInfo\040904E4\CompanyName"
// in a block that GetFileVersionInfoA filled.  Keys are compared without
// regard to ASCII letter case; where a key occurs twice the first counts.
// Non-zero when found: *value then points into the block at the
// zero-terminated value text (UTF-8; an empty value is found and empty),
// and *length is its length in bytes without the terminator.  Text is
// converted into a scratch area inside the block, so the block must be
// writable; values found earlier stay valid.
BOOL VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* value, UINT* length);

#endif  // _WIN32

// --- Our own, on both platforms ------------------------------------------
//
// Listing, describing and reading the entries of the current directory,
// for the reader of entries (reading/reader.h): each entry is described,
// opened and read once.

// What a listing says of an entry's type, before anything is described.
enum class ListedKind {
  kRegularFile,  // a regular file, as the listing saw it
  kOther,        // anything else, or a type the listing doesn't give
};

// One entry of a listing.  On Linux a listing describes nothing (each
// description is a call of its own): described is false and data holds the
// name alone.  On Windows the listing describes every entry, as the
// system's search does: described is true and data is whole.
struct ListedEntry {
  WIN32_FIND_DATAA data;
  bool described;
  ListedKind kind;
};

// A listing of the current directory's names that match mask (as for
// FindFirstFileA), yielded one at a time in the listing's own order.  On
// Linux it is read a part at a time, and each part counts only when, once
// read, the directory is still found at its full path (as for a search);
// when it is not, the listing ends there and the current directory is lost
// (SetCurrentDirectoryA).  In a directory of a kernel pseudo file system
// (filesystem_linux.h) no entry is of the kind kRegularFile.  Null when the
// directory can't be listed or memory can't be had.
struct Listing;
Listing* StartListing(const char* mask);

// The next entry of the listing; false at its end.
bool NextListed(Listing* listing, ListedEntry* entry);

// Ends a listing that StartListing started (null is allowed).
void EndListing(Listing* listing);

// Describes the entry called name in the current directory as the search
// describes its entries (FindFirstFileA): attributes, times, size; the name
// is left as it is.  False when the entry has vanished.
bool DescribeEntry(const char* name, WIN32_FIND_DATAA* data);

// A regular file open for reading: the descriptor (handle) is open, or -1
// (INVALID_HANDLE_VALUE) once closed, and size is the file's size when it
// was opened, however it changed since.
struct ReadableFile {
#ifdef _WIN32
  HANDLE handle = INVALID_HANDLE_VALUE;
  // The handle shuts writers out, and the file can be neither renamed nor
  // deleted while it is open: what is read by its path is this file as it
  // was opened.  False when another handle had it open for writing.
  bool writersShut = false;
#else
  int fd = -1;
#endif
  uint64_t size = 0;  // its size when it was opened
};

// What came of an opening.
enum class OpenResult {
  kOpened,
  kRefused,   // not a regular file of a real file system, vanished, or not
              // to be read
  kNoHandle,  // no descriptor (handle) to spare: it may open later
};

// Opens the entry called name of the directory that listing lists (on
// Linux by the listing's descriptor of it, from any thread; without a
// listing, in the current directory) for reading when it is a regular file of a real file system (a symbolic link: when what it
// reaches is one), never anything else: a named pipe is never waited on,
// and on Linux nothing is opened for reading before it shows as a regular
// file that is not on a kernel pseudo file system (files_linux.h), and then
// only that very file, whatever was put in the name's place meanwhile.  On
// success file->size is the open file's size, and on Linux *data describes
// the file that is open, read from it before any byte of it is read
// (attributes, size, times; the name is left); on Windows *data stays the
// listing's description.  Otherwise *data is as it was.
//
// listing is the listing that name comes from (or null): on Linux, what it
// found of the directory may spare a call or two (files_linux.cc); on
// Windows it is not used (name is opened in the current directory, which
// stays the one listed while its entries are read).
OpenResult OpenListedFile(const Listing* listing, const char* name, WIN32_FIND_DATAA* data,
                          ReadableFile* file);

// What one thread opens and describes the entries of listings by, beside
// the thread that lists them (the reader's workers, reading/crew.h).  On
// Linux, where the system allows and ownDescriptors is set, the thread gets
// a table of descriptors of its own (unshare(2) with CLONE_FILES: the
// openings and closings of many threads in one table wait for each other
// in the kernel); it then reaches each listing's directory through the
// listing's own descriptor of it (/proc/self/fd: the walk's thread must be
// the process's first thread, or share its descriptors), and reopens the
// files it holds through its own /proc/thread-self/fd.  Otherwise it uses
// the listing's descriptors.  On Windows it holds nothing.  Started on the
// thread that uses it, and used on that thread only; a file it opened is
// read and closed there too.  Null when memory can't be had.
struct ListingAccess;
ListingAccess* StartListingAccess(bool ownDescriptors);
void EndListingAccess(ListingAccess* access);

// Points access at listing (started, not yet ended), whose entries it then
// opens and describes, until it is pointed at another.
void AccessListing(ListingAccess* access, const Listing* listing);

// OpenListedFile for the entry called name of the listing that access is
// pointed at, from access's thread, whatever the current directory is
// meanwhile (on Windows, name in the current directory, which stays the
// one listed while its entries are read).  kNoHandle also when the
// listing's directory can't be had for want of a descriptor.
OpenResult OpenAccessedFile(ListingAccess* access, const char* name, WIN32_FIND_DATAA* data,
                            ReadableFile* file);

// DescribeEntry for the entry called name of the listing that access is
// pointed at, from access's thread, as OpenAccessedFile finds it.  False
// when the entry has vanished (or the directory can't be had).
bool DescribeAccessedEntry(ListingAccess* access, const char* name, WIN32_FIND_DATAA* data);

// True when the system says that the disk the listing's directory lies on
// seeks (Linux: /sys/dev/block/MAJ:MIN/queue/rotational, or its whole
// disk's for a partition); false when it says it does not, or says nothing
// (a network or virtual file system; on Windows it is not asked).  A hint
// only: the virtual disks of many machines say they seek.  Asked on the
// thread that started the listing.
bool ListedDirectorySeeks(const Listing* listing);

// Reads up to size bytes of the file at offset, in one call of the
// system: the number read (fewer than asked is not the end), 0 at the end,
// -1 on an error.
int64_t ReadFileAt(ReadableFile* file, uint64_t offset, void* buffer, size_t size);

// Reads as ReadFileAt, but only what is already in memory (the page cache),
// without waiting for a device: -2 when none of it is (the caller may then
// ask for it with AdviseWillRead and read something else meanwhile), and
// -3, having read nothing, where the system can't read so (a file system
// without such reads: ReadFileAt serves then).
int64_t ReadCachedFileAt(ReadableFile* file, uint64_t offset, void* buffer, size_t size);

// Tells the system that the whole file is to be read soon, so that it
// reads it ahead while other work goes on.
void AdviseWillRead(ReadableFile* file);

// Closes a file that OpenListedFile opened.
void CloseReadableFile(ReadableFile* file);

// The version block of the open file, in a buffer that VerQueryValueA
// searches, allocated with GlobalAlloc (free it with GlobalFree); null when
// the file has none or it can't be read.  head holds the file's first
// headLength bytes, read already.  On Linux the block is found and read
// through the open file, from head where it holds the bytes.  On Windows
// our PE reader checks the open file (from head where it holds the bytes),
// and the system's VERSION library reads the file at path (a full path)
// only when that check finds it sound and file->writersShut; a block that
// the system must not be given, or a path that is not a full path, gives
// a buffer in which every lookup fails; a file whose writers were not shut
// out has none.
HGLOBAL ReadFileVersionInfo(ReadableFile* file, const void* head, size_t headLength, LPCSTR path);

// What keeps a directory that the walk entered from being renamed,
// removed or replaced while the walk is in it or below it.  On Windows an
// open handle on the directory without delete sharing
// (directory_win32.cc); on Linux nothing is held: SetCurrentDirectoryA
// checks each step down and up instead (hold_linux.cc).
struct DirectoryHold {
#ifdef _WIN32
  HANDLE handle = INVALID_HANDLE_VALUE;
#endif
};

// Enters the subdirectory called name that the last search of the current
// directory yielded, only as the directory that search saw.  On Windows it
// is opened without following a reparse point (a junction or a symbolic
// link swapped in for it), held in *hold without delete sharing, checked to
// be a directory and no reparse point, entered by its name and checked to
// be the very directory held (volume serial number and file index); on
// Linux SetCurrentDirectoryA(name) checks as much.  False, with the current
// directory and *hold as they were, when it can't be entered so.
bool EnterListedDirectory(const char* name, DirectoryHold* hold);

// Holds the current directory in *hold, as EnterListedDirectory holds the
// ones it enters.  False when it can't be held (nothing held).
bool HoldCurrentDirectory(DirectoryHold* hold);

// Lets a held directory go (one that holds nothing is allowed).
void ReleaseDirectory(DirectoryHold* hold);

// True when stream writes to a person's screen, where each line is
// watched as it comes: a terminal on Linux (console_linux.cc), a console
// on Windows (console_win32.cc).  False for a file, a pipe and the null
// device, which the Windows C runtime's isatty takes for a terminal.
bool IsInteractiveConsole(FILE* stream);

// True when the two streams are open on one and the same regular file: the
// same device and inode on Linux (files_linux.cc), the same volume
// serial number and file index on Windows.  False when either is not a
// regular file (a device such as the null device, a pipe) or its identity
// can't be read.
bool SameRegularFile(FILE* a, FILE* b);

#endif  // FILETALLY_PLATFORM_PLATFORM_H_
