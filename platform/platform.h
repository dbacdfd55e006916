// The operating-system services the rest of Filetally calls, under their
// Win32 names.  On Windows most are the real KERNEL32 and VERSION
// functions; the VERSION ones stand behind a check of our own, and the
// current directory, the directory searches and full paths are our own
// over the system's wide-character services (below).  On Linux this header
// declares the few types and constants we use, and our own implementations
// define the services, one source per area: directory_linux.cc (the current
// directory), fullpath_linux.cc (full paths), hold_linux.cc (entering the
// walk's directories), search_linux.cc (directory search, subdirectories
// and listings), describe_linux.cc (describing entries), files_linux.cc and
// filesystem_linux.cc (regular files), time_linux.cc, memory_linux.cc,
// console_linux.cc, reports_linux.cc (report files) and version_linux.cc,
// with paths_linux.cc and longpath_linux.cc under them.  A few services are
// our own, on both
// platforms (at the end).
//
// Every call reports success or failure through its result alone; none of
// them prints or ends the process.
#ifndef FILETALLY_PLATFORM_PLATFORM_H_
#define FILETALLY_PLATFORM_PLATFORM_H_

#include <atomic>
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

// --- The current directory, searches and full paths (current_win32.cc,
// search_win32.cc) ----------------------------------------------------------
//
// The system's ANSI services would read a name other than the one listed:
// a character the code page lacks comes back best-fitted ("Omega" for
// Greek capital omega) or as "?", a path's trailing dots and spaces are
// dropped ("x." opens "x"), a bare COM1 is the serial port, and the
// system's current directory takes only a few hundred characters.  So the
// services below stand in for them under their names: they keep the
// current directory as a full path of UTF-16 units (never the process's
// own, which stays where the tool was started) with a handle on each
// level the walk came down, list through the system's wide-character
// services, and reach every entry relative to its open directory by the
// name exactly as listed (or, where only a path will do, by a path of the
// "\\?\" form built from the directory and that name); full paths are of
// any length the system takes (32,767 units).  Names and paths are given
// in the ANSI code page without best fit: "?" for a character it lacks.

// The current directory's full path, as GetCurrentDirectoryA gives it.
DWORD TrackedGetCurrentDirectoryA(DWORD bufferLength, LPSTR buffer);

// Makes path (absolute, or relative to the current directory; normalised
// as the system resolves paths) the current directory when it is a
// directory found at that path; ".." is its parent, which the walk came
// down from.  The current directory's own path as
// TrackedGetCurrentDirectoryA gave it names it also with "?" in it.
// Non-zero on success; on failure the current directory is unchanged.
// The current directory is the walk's thread's: other threads may
// resolve names against it (ListedGetFullPathNameA) while it stays.
BOOL TrackedSetCurrentDirectoryA(LPCSTR path);

// The current directory joined with name exactly as given: "." names the
// directory itself and ".." its parent; any other name (a trailing dot or
// space, a device name such as COM1 kept) follows one separator.  As
// GetFullPathNameA fills buffer and filePart; 0 when the path would be
// longer than the system takes.
DWORD ListedGetFullPathNameA(LPCSTR name, DWORD bufferLength, LPSTR buffer, LPSTR* filePart);

// A search of the current directory for the names that match mask, by the
// system's rules (8.3 names too; "*" and "*.*" match every name), each
// entry described as the system's search describes it, with its name in
// the ANSI code page.  The level and search operation are advisory (every
// entry is yielded); filter and flags are not used.  What it yielded last
// is noted for FindFirstSubdirectory and FindNextSubdirectory, which hand
// it on as a ListedSubdirectory.
HANDLE ScanFirstFileExA(LPCSTR mask, FINDEX_INFO_LEVELS level, LPVOID data, FINDEX_SEARCH_OPS op,
                        LPVOID filter, DWORD flags);
BOOL ScanNextFileA(HANDLE search, WIN32_FIND_DATAA* data);
BOOL ScanClose(HANDLE search);

#define GetCurrentDirectoryA TrackedGetCurrentDirectoryA
#define SetCurrentDirectoryA TrackedSetCurrentDirectoryA
#define GetFullPathNameA ListedGetFullPathNameA
#define FindFirstFileExA ScanFirstFileExA
#define FindNextFileA ScanNextFileA
#define FindClose ScanClose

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
// directory, by its path: paths of any length are accepted, and links in
// them are followed (a bare name included: the walk goes down with
// EnterListedDirectory instead), except in one step, which the walk takes:
// - "..", below the last directory entered by a path, goes back to the
//   directory the current one was entered from: only to that directory (by
//   device, inode and mount), and only while it is still found at its full
//   path: a lookup of the path leads to it, so that a file system mounted
//   over it, or over a directory above it, counts as the directory gone (a
//   path longer than the system takes in one call: while its parent still
//   holds it under its name).
// Non-zero means success; on failure the current directory is unchanged,
// except when a step back up fails.  The current directory is then "lost"
// at the level that could not be reached (as after a search that found its
// directory moved): GetCurrentDirectoryA, GetFullPathNameA of relative
// names and searches fail, and only absolute paths and ".." are accepted.
// A lost ".." reaches the level above when it can still be reached from
// the last directory entered by a path, through the directories entered on
// the way down (each by its name, as the same directory); otherwise it
// fails and is lost one level higher.  A directory entered by a path
// becomes the one the next steps start from.
BOOL SetCurrentDirectoryA(LPCSTR path);

// --- Directory search ----------------------------------------------------

// Starts a search of the current directory for the names that match mask
// ("*" any run of bytes, "?" one byte, ASCII letters without regard to case;
// "*.*" matches every name).  The directory's listing is taken whole when the
// search starts, and each match described then, so no descriptor stays
// open.  The listing counts only when, once read and described, the
// directory is still found at its full path (checked as for ".." by
// SetCurrentDirectoryA); when it is not (it was moved or removed, or a file
// system mounted over it, meanwhile), the search finds nothing and the
// current directory is lost (SetCurrentDirectoryA).  Returns
// INVALID_HANDLE_VALUE when nothing matches; otherwise fills data with the
// first match.  Entries are described without being opened; a symbolic
// link by what it points to, with
// FILE_ATTRIBUTE_REPARSE_POINT added.  A directory has
// FILE_ATTRIBUTE_DIRECTORY, an entry whose contents are never to be read
// FILE_ATTRIBUTE_DEVICE, and a regular file neither (FILE_ATTRIBUTE_NORMAL
// when no other bit is set).
HANDLE FindFirstFileA(LPCSTR mask, WIN32_FIND_DATAA* data);

enum FINDEX_INFO_LEVELS { FindExInfoStandard, FindExInfoBasic };
enum FINDEX_SEARCH_OPS { FindExSearchNameMatch, FindExSearchLimitToDirectories };

// FindFirstFileA with a search operation.  FindExSearchLimitToDirectories is
// advisory, as on Windows: the search may leave out entries that are not
// directories (here: every one described as no directory; a link to one is
// kept), and callers still test the directory bit.  data is a
// WIN32_FIND_DATAA; filter must be null and flags 0.
HANDLE FindFirstFileExA(LPCSTR mask, FINDEX_INFO_LEVELS level, LPVOID data, FINDEX_SEARCH_OPS op,
                        LPVOID filter, DWORD flags);

// Fills data with the next match.  0 when there is none.
BOOL FindNextFileA(HANDLE search, WIN32_FIND_DATAA* data);

// Ends a search that FindFirstFileA started.
BOOL FindClose(HANDLE search);

// What a file is, whatever its name: its device, its inode number there,
// and the mount it was reached through.  A device number freed by an
// unmount is handed to the next mount at once, and the roots of many file
// systems share inode numbers (a tmpfs's and a proc's are both 1), so
// where the system says (statx(2)) the mount tells them apart: its unique
// ID, never given to another mount (Linux 6.8), else its ID, which is
// given to another mount only once this one is gone.  mount is 0 when the
// system doesn't say.
struct Identity {
  uint64_t dev;
  uint64_t ino;
  uint64_t mount;
};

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

// Looks up a sub-block path such as "\StringFileInfo\040904E4\CompanyName"
// in a block that ReadFileVersionInfo filled.  Keys are compared without
// regard to ASCII letter case; where a key occurs twice the first counts.
// Non-zero when found: *value then points into the block at the
// zero-terminated value text (UTF-8; an empty value is found and empty),
// and *length is its length in bytes without the terminator.  Text is
// converted into a scratch area inside the block, so the block must be
// writable; values found earlier stay valid.
BOOL VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* value, UINT* length);

#endif  // _WIN32

// --- Subdirectories, for the walk ------------------------------------------

#ifdef _WIN32
// What tells one file from another on Windows: the serial number of its
// volume and its file index, as the listings give the index.
struct FileIdentity {
  ULONGLONG volume = 0;
  ULONGLONG index = 0;
};
#endif

// A subdirectory of the current directory as a search listed it, all that
// EnterListedDirectory needs to enter it as that directory: its
// description (its name in data.cFileName) and, on Linux, its own identity
// (a link's, not its target's) when the listing was read.
struct ListedSubdirectory {
  WIN32_FIND_DATAA data;
#ifdef _WIN32
  // The name exactly as listed, in UTF-16 units, and the identity the
  // listing gave; listed is false when it gave none (never entered).
  std::wstring name;
  FileIdentity seen;
  bool listed = false;
#else
  Identity seen;
#endif
};

// Starts a search of the current directory for its subdirectories:
// FindFirstFileExA("*.*", FindExInfoStandard, ..., FindExSearchLimitToDirectories)
// with each entry yielded as a ListedSubdirectory.  Advisory as that is:
// callers still test the directory bit (a link to a directory has the
// reparse-point bit too, and "." and ".." may be listed: the Windows
// search lists them, the Linux one leaves them out).  INVALID_HANDLE_VALUE
// when there is none; FindClose ends the search.
HANDLE FindFirstSubdirectory(ListedSubdirectory* first);

// Fills next with the search's next entry.  FALSE when there is none.
BOOL FindNextSubdirectory(HANDLE search, ListedSubdirectory* next);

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
// system's search does: described is true and data is whole, its name in
// the ANSI code page, and data.dwReserved1 (a field the system leaves
// unused) tells OpenListedFile which entry of the listing it is.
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

// Whether the listing, read to its end, showed that the directory holds no
// subdirectory: every entry of it was read (whatever the mask), every part
// in place, and none was a directory, a symbolic link or of a type the
// listing doesn't give ("." and ".." aside).  A search for subdirectories
// would then find none.  False whenever that can't be told, and always on
// Windows, where a masked listing shows only the names that match.
bool ListingShowedNoSubdirectory(const Listing* listing);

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
  // Its full path in the "\\?\" form, on the heap, for the VERSION library
  // (null when longer than the system takes); freed by CloseReadableFile.
  WCHAR* path = nullptr;
  // Where the handle's file pointer is: the offset after the last read
  // (ReadFileAt moves it only when a read starts elsewhere).
  uint64_t position = 0;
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
// found of the directory may spare a call or two (files_linux.cc).  On
// Windows name and *data are the entry as the listing gave it: the file is
// opened in its directory by the name as listed (data.dwReserved1 says
// which entry), without following a reparse point put in its place, and
// read only when the listing gave its file index and the file opened has
// it (a symbolic link the listing shows is followed, unchecked); an entry
// of which more than 4,096 later ones have been listed is refused.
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
// meanwhile (on Linux by a descriptor of the directory listed; on Windows
// as OpenListedFile opens it, in its directory).  kNoHandle also when the
// listing's directory can't be had for want of a descriptor.
OpenResult OpenAccessedFile(ListingAccess* access, const char* name, WIN32_FIND_DATAA* data,
                            ReadableFile* file);

// DescribeEntry for the entry called name of the listing that access is
// pointed at, from access's thread: on Linux as OpenAccessedFile finds it;
// on Windows by name in the current directory, which stays the one listed
// while its entries are read.  False when the entry has vanished (or the
// directory can't be had).
bool DescribeAccessedEntry(ListingAccess* access, const char* name, WIN32_FIND_DATAA* data);

// Whether a listing's entries may still be opened (OpenAccessedFile,
// DescribeAccessedEntry) once the current directory has moved on: on
// Linux they are reached by the listing's descriptor of its directory; on
// Windows by their names in the current directory, which must stay the
// one listed until they are read.
#ifdef _WIN32
constexpr bool kListedEntriesOutliveTheirDirectory = false;
#else
constexpr bool kListedEntriesOutliveTheirDirectory = true;
#endif

// True when the system says that the disk the listing's directory lies on
// seeks (Linux: /sys/dev/block/MAJ:MIN/queue/rotational, or its whole
// disk's for a partition); false when it says it does not, or says nothing
// (a network or virtual file system; on Windows it is not asked).  A hint
// only: the virtual disks of many machines say they seek.  Asked on the
// thread that started the listing.
bool ListedDirectorySeeks(const Listing* listing);

// The piece in which a regular file is best read, for a reader that reads
// files whole: 64 KiB on Linux; on Windows 256 KiB, since a read there
// costs far more than its copy, and a quarter of the reads of a big file
// takes a quarter off the whole run under Wine (bench/README.md).
#ifdef _WIN32
constexpr size_t kReadPiece = 256 * 1024;
#else
constexpr size_t kReadPiece = 64 * 1024;
#endif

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
// and the system's VERSION library reads the file by the path it was
// opened by (path is not used) only when that check finds it sound and
// file->writersShut; a block that the system must not be given gives a
// buffer in which every lookup fails; a file whose writers were not shut
// out has none.
HGLOBAL ReadFileVersionInfo(ReadableFile* file, const void* head, size_t headLength, LPCSTR path);

// What keeps a directory that the walk entered from being renamed,
// removed or replaced while the walk is in it or below it.  On Windows an
// open handle on the directory without delete sharing
// (directory_win32.cc); on Linux nothing is held: each step down
// (EnterListedDirectory) and up (SetCurrentDirectoryA("..")) is checked
// instead (hold_linux.cc).
struct DirectoryHold {
#ifdef _WIN32
  HANDLE handle = INVALID_HANDLE_VALUE;
#endif
};

// Enters listed, a subdirectory of the current directory as a search of it
// listed it (FindFirstSubdirectory), only as the directory that search saw,
// whatever was searched or entered since.  On Windows it is opened by its
// name as listed (listed.name), relative to the current directory, without
// following a reparse point (a junction or a symbolic link swapped in for
// it), held in *hold without delete sharing, and entered only when it is a
// directory, no reparse point, and the very directory listed (listed.seen:
// volume serial number and file index).  On Linux
// it is opened by its name relative to the current directory without
// following a link (O_DIRECTORY | O_NOFOLLOW) and entered only when it has
// the identity listed.seen (device, inode and mount), the current
// directory being tracked (not lost); nothing is held.  False, with the
// current directory and *hold as they were, when it can't be entered so.
bool EnterListedDirectory(const ListedSubdirectory& listed, DirectoryHold* hold);

// Holds the current directory in *hold, as EnterListedDirectory holds the
// ones it enters.  False when it can't be held (nothing held): on Windows
// when the directory can't be opened without delete sharing (another
// program has it open for deletion, or it may not be listed); never on
// Linux.
bool HoldCurrentDirectory(DirectoryHold* hold);

// Lets a held directory go (one that holds nothing is allowed).
void ReleaseDirectory(DirectoryHold* hold);

// True when stream writes to a person's screen, where each line is
// watched as it comes: a terminal on Linux (console_linux.cc), a console
// on Windows (console_win32.cc).  False for a file, a pipe and the null
// device, which the Windows C runtime's isatty takes for a terminal.
bool IsInteractiveConsole(FILE* stream);

// --- Report files (reports_linux.cc, reports_win32.cc) ------------------

// Opens path for writing as a report, as fopen(path, "w") does (a new
// regular file, or an existing one emptied; a pipe, a terminal or a device
// written as it is), except that on Linux it is never written through an
// entry that another user planted: in a directory that is sticky and
// writable by its group or by everyone (as /tmp is), an entry on the way
// (a symbolic link to a directory) or at the end of it (a link, a regular
// file, a named pipe, anything) that belongs neither to the running user
// nor to that directory's owner is refused (null, errno EACCES).  The rule
// is the system's fs.protected_symlinks, protected_regular and
// protected_fifos, kept whatever those settings are: every link on the way
// is followed here, a component at a time, and checked in its own
// directory (the kernel's own links in /proc, such as /dev/stdout's, are
// left to the kernel: they name files already open).  A named pipe is
// looked at before it is opened, so another user's never holds the open
// up; a regular file is emptied only once it is known to be one to write,
// so a refused file keeps its bytes.  On Windows it is opened as
// fopen(path, "w") opens it.  refuse, when not null, is asked about the
// open file (with context) before anything of it is emptied: when it
// answers true, the file is closed as it was and null returned (errno
// EEXIST), so that a caller may refuse a file it must not write (one that
// is already open for something else) without costing it its bytes.
typedef bool (*RefuseReport)(FILE* file, void* context);
FILE* CreateReportFile(const char* path, RefuseReport refuse = nullptr, void* context = nullptr);

// True when the two streams are open on one and the same file, whatever
// kind of file it is: the same device and inode on Linux (a regular file,
// a pipe, a socket), or the same device for a device node (a terminal, the
// null device), whichever node names it.  On Windows: the same volume
// serial number and file index for files on a disk, the same pipe (by the
// name the system gives it), the console for two console handles.  False
// when an identity can't be read (Wine gives none for a pipe of Linux's).
bool SameFile(FILE* a, FILE* b);

// True when path names the very file that open is open on, by identity
// (the same device and inode on Linux, the same volume serial number and
// file index on Windows), whatever names the two were reached by.  False
// when path names nothing, another file, or an identity can't be read.
bool NamesOpenFile(const char* path, FILE* open);

// True when stream writes to the null device, which keeps nothing, so
// that any number of streams may share it: character device 1:3 on Linux;
// on Windows a character device that is not the console (the system gives
// no identity of one).
bool IsNullDevice(FILE* stream);

// --- The process (process_linux.cc, process_win32.cc) -------------------

// Readies the process, before anything is opened: each of the standard
// descriptors 0-2 that is closed is given the null device (otherwise the
// first report opened would take its number, and what is written to the
// console would land in it); on Linux SIGPIPE and SIGXFSZ are ignored, so
// that a reader of the console that goes away, or a report that grows past
// the file size limit, makes writes fail instead of ending the process
// with the reports cut short.  False when the null device can't be had.
bool GuardProcess();

// --- Interruption (interruption_linux.cc, interruption_win32.cc) ---------

// From now on SIGINT, SIGTERM and SIGHUP on Linux (Ctrl+C, Ctrl+Break and
// the closing of the console on Windows) only set the request that
// InterruptionRequest gives; a signal that the process was started with
// ignored (under nohup, in a background job) stays ignored.  Every call a
// signal lands in goes on as if it had not come (SA_RESTART).  A call
// again changes nothing.
void CatchInterruption();

// Set once the first of them came, never cleared.
const std::atomic<bool>& InterruptionRequest();

// When one of them came, ends the process as it would have ended it
// uncaught, after flushing standard output: on Linux by the signal's own
// default action (so that a shell sees the signal), on Windows with status
// -1.  Otherwise returns.
void EndIfInterrupted();

// Turns off, for the calling thread, the file-system redirection that
// 64-bit Windows applies to a 32-bit program (WoW64: System32 read as
// SysWOW64, and the like), so that every path names what it says and both
// builds inventory the same files.  Every thread that lists, enters or
// opens entries calls it first: run control for the walk's thread, the
// reader for each of its own.  Nothing to turn off elsewhere (a 64-bit
// program, 32-bit Windows, Linux).
#ifdef _WIN32
void TurnOffFileSystemRedirection();
#else
inline void TurnOffFileSystemRedirection() {}
#endif

// Makes a short directory the process's current one, if its own is long,
// for the end of the run: on Windows the system's Windows directory when
// the process's current directory is MAX_PATH characters or longer (under
// Wine the code that runs at exit fails under one of more than about 790:
// a fault, a hang).  Nothing on Linux.  Run control calls it once the
// console and the reports are flushed, just before the process ends.
#ifdef _WIN32
void LeaveLongCurrentDirectory();
#else
inline void LeaveLongCurrentDirectory() {}
#endif

#endif  // FILETALLY_PLATFORM_PLATFORM_H_
