// The reading of entries: each entry of a directory that matches a mask is
// described, opened and read once, and what that one reading found (its
// description, its version strings, its digest) is handed back in the
// listing's order, for both reports to show alike.
//
// The work on the entries (opening, describing, reading, the version block,
// the digest) is shared among workers, each on a thread of its own when
// there are more than one (reading/crew.h): the only threads of the
// program.  Each worker reads its regular files a few at a time, each in a
// lane of a multi-buffer MD5 engine (digest/md5_lanes.h), ahead of their
// turn: the entries after the one being reported are listed, described and
// read while it waits, never more than a window of them (kWindowPerWorker
// per worker, kWindowMost at most), so memory is bounded whatever the
// directory holds.  A file that has a
// worker's engine to itself goes on in the scalar engine, which is faster
// than one lane alone.  The listing, the full paths and the reports are
// the walk's thread's alone, so the facts come out as one thread finds
// them.
#ifndef FILETALLY_READING_READER_H_
#define FILETALLY_READING_READER_H_

#include <cstddef>
#include <string>

#include "digest/md5_lanes.h"
#include "format/version_fields.h"
#include "platform/platform.h"

// Entries listed and not yet reported, at most, per worker: what may be
// read ahead of the one being reported.  Enough that a big file, whose
// entry is the oldest while one worker digests it, leaves the other
// workers the files after it.
constexpr size_t kWindowPerWorker = 256;
// The window's entries at most, whatever the workers: the Windows listing
// keeps the last 4,096 entries it listed for the opener (platform.h).
constexpr size_t kWindowMost = 4096;

// What the one reading of an entry found: all that the reports show of it.
struct EntryFacts {
  // The name as listed; the attributes, size and times as described.  For
  // a regular file that was opened they are the open file's own, taken
  // before its first byte was read (so the last access shown is not the
  // reading's).
  WIN32_FIND_DATAA entry;
  // The full path, when pathResolved; otherwise the reports show the bare
  // name.
  bool pathResolved = false;
  std::string fullPath;
  // The file has a version block, in which field k was found when
  // fieldFound[k], with the text fieldValue[k].
  bool hasVersionBlock = false;
  bool fieldFound[kVersionFieldCount] = {};
  std::string fieldValue[kVersionFieldCount];
  // The file was read whole, and these are its MD5 digest's bytes.  False
  // for anything but a regular file that could be opened and read.
  bool hasDigest = false;
  unsigned char digest[16] = {};
};

// The path the reports show: the full path, or the bare name when it
// could not be resolved.
inline const char* ShownPath(const EntryFacts& facts) {
  return facts.pathResolved ? facts.fullPath.c_str() : facts.entry.cFileName;
}

// Called with each entry's facts, in the listing's order.
typedef void (*ReportEntry)(const EntryFacts& facts, void* context);

// The reader's state: its window of entries and its workers (reader.cc).
struct EntryReader;

// A reader of workers workers (at least one; CoresAvailable() of
// platform/threads.h for the tool), whose files are digested with engine
// (Md5BestEngine() for the tool).  One worker runs on the caller's thread
// and starts none; more run on threads of their own (fewer when the system
// can't start as many, or their memory can't be had).  Null when the
// memory of one worker (a little over 1 MiB; 4 MiB on Windows) can't be
// had.
EntryReader* CreateEntryReader(Md5Engine engine, int workers);
void DestroyEntryReader(EntryReader* reader);

// Lists the entries of the current directory whose names match mask (as
// StartListing does), and hands each one's facts to report (with context),
// in the listing's order, each entry once.  An entry that has vanished by
// the time it is described is left out.  Anything but a regular file is
// described and never opened; a regular file is opened once, described
// from the open file, its version block (when it starts with "MZ") and its
// digest taken from that one opening, and closed.  A file is read up to
// the size it had when it was opened, and a read that fails gives no
// digest.  The current directory must not change until it returns; report
// must not change it.  report is called on the caller's thread.
//
// The whole listing is read before it returns, but not every entry's facts
// need have been handed over: with workers on threads of their own (and on
// Linux, where each entry is opened by its listing's descriptor of the
// directory), they go on reading while the walk moves on, and the rest are
// handed over by the next calls, before any entry of a later listing, or
// by FinishReadingEntries; report and context must stay valid until then.
// Memory that can't be had here, or by a worker for an entry (at that
// entry's turn), ends it with std::bad_alloc, the workers holding nothing.
//
// Returns false when the listing, read whole, showed that the directory
// holds no subdirectory (ListingShowedNoSubdirectory of platform.h): the
// walk need not search it for subdirectories.  True otherwise, whenever
// that can't be told.
bool ReadMatchingEntries(EntryReader* reader, const char* mask, ReportEntry report, void* context);

// Hands over the facts of every entry listed and not yet handed over, in
// their order, and returns with none left.  Throws std::bad_alloc as
// ReadMatchingEntries does.
void FinishReadingEntries(EntryReader* reader);

// Stops reader for good: from now on ReadMatchingEntries and
// FinishReadingEntries hand on no entry, and what the workers hold is given
// back unread, every file closed.  Called from report, it makes the call
// that called it return once report returns (after the workers have given
// back what they hold: at once, unless a read blocks in the system).
void StopReading(EntryReader* reader);

#endif  // FILETALLY_READING_READER_H_
