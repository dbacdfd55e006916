// The full path of a listed entry (full_path.cc), for the reports.
#ifndef FILETALLY_READING_FULL_PATH_H_
#define FILETALLY_READING_FULL_PATH_H_

#include "reading/reader.h"

// Resolves the entry's name (facts->entry.cFileName) against the current
// directory into facts->fullPath, however long, and sets
// facts->pathResolved when it could.  Only the thread that walks (whose
// current directory it is) calls it.
void ResolveFullPath(EntryFacts* facts);

#endif  // FILETALLY_READING_FULL_PATH_H_
