// The version strings of an open file (version_lookup.cc): its version
// block found, and the twelve values of format/version_fields.h looked up
// in it.
#ifndef FILETALLY_READING_VERSION_LOOKUP_H_
#define FILETALLY_READING_VERSION_LOOKUP_H_

#include <cstddef>

#include "platform/platform.h"
#include "reading/reader.h"

// When the open file starts with "MZ" (head holds its first length bytes),
// reads its version block (ReadFileVersionInfo) and sets
// facts->hasVersionBlock and, for each value found, fieldFound and
// fieldValue.  The path given to the system is ShownPath(*facts).  May
// throw std::bad_alloc (a value's text); facts then holds what was found
// before.  Any thread may call it, for files of its own.
void LookUpVersionFields(ReadableFile* file, const unsigned char* head, size_t length,
                         EntryFacts* facts);

#endif  // FILETALLY_READING_VERSION_LOOKUP_H_
