// The depth-first walk of a directory tree.
#ifndef FILETALLY_WALK_WALK_H_
#define FILETALLY_WALK_WALK_H_

#include <atomic>
#include <string>

#include "reading/reader.h"

// Enters directory (absolute, or relative to the current directory), has
// reader read every entry that matches mask (reading/reader.h) and hands
// the facts of each, in the listing's order, to report (with context),
// walks every subdirectory the same way (pre-order: a directory's matches
// before its subdirectories), and goes back to the directory it started
// in.  report runs on this thread and must not change the current
// directory; it may run while the walk is in a later directory (the reader
// hands entries over while it reads the next directories), and every
// entry's facts are handed over before the walk returns
// (FinishReadingEntries).
// Symbolic links to directories are reported but not descended into.
//
// Any depth is walked: the walk keeps one open directory pass per level and
// no path of its own, and it does not recurse.  It goes down into each
// subdirectory as its directory pass listed it (EnterListedDirectory) and
// back up by "..", so the platform can check each step.  On Windows each
// directory the walk is in or below is held open meanwhile (a handle per
// level), so that it can be neither renamed nor replaced by a junction or
// a link; a starting directory that can't be held is not walked, as a
// subdirectory that can't be held is not entered.
// When going back up fails, the rest of that directory is left out, and so
// on up until a step succeeds.
//
// Returns false only when it could not get back to the directory it started
// in: that directory, or the one walked, was moved or removed meanwhile, and
// what was still to be walked in it was left out.  The current directory is
// then not known: the caller must resolve no relative name until it enters
// a directory by its full path, must abandon the rest of a directory it was
// walking itself, and may tell the user that the inventory is short of it.
//
// Once *stop is true (stop may be null: never), the walk stops at the next
// entry boundary: the entry being handed on is handed on whole, no other
// is, the reader is stopped (StopReading) and the walk goes back up.
// *stop is read between entries and between directories, from this
// thread; it may be set from anywhere (a signal handler, another thread).
bool WalkDirectory(const char* directory, const char* mask, EntryReader* reader, ReportEntry report,
                   void* context, const std::atomic<bool>* stop = nullptr);

// Sets *path to the full path of the current directory, however long.
// False when the system can't give it (the directory was removed, or its
// path changed while it was asked for); *path is then empty.
bool CurrentDirectory(std::string* path);

#endif  // FILETALLY_WALK_WALK_H_
