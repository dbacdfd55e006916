// The comparison's outputs: the listing for the console, and the same
// differences as CSV rows.  Text is written in UTF-8 by the Linux build and
// in code page 1252 by the Windows build, each with its platform's line
// end (text-mode streams).  Neither writer reports a failed write: it
// leaves the stream's error indicator set, for whoever closes it to check.
#ifndef FILETALLY_COMPARE_DIFF_OUTPUT_H_
#define FILETALLY_COMPARE_DIFF_OUTPUT_H_

#include <cstdio>

#include "compare/comparison.h"

// Writes the summary line, then one line per difference, in key order,
// then one per row that could not be compared:
//   3 added, 1 removed, 2 changed, 1 moved, 1 unreadable, 120 unchanged
//   + <path>
//   - <path>
//   > <old path> -> <new path>
//   ~ <path>: FileVersion 1.2.3.4 -> 1.2.4.0; Last Write Time 2026-12-15 20:03 -> ...; MD5
//   ! <path>: unreadable            (or "readable again", then "; Size ..." as above)
//   ? <name>: no full path, not compared (new report, line 12)
// The summary counts unreadable, readable again and not comparable entries
// only when there are any.  With roots it ends with the entries left out:
// "; outside the roots: 1 old, 1 new".  A control character (a line break
// in a path or a version string) is shown as '?'.
void WriteDifferenceListing(FILE* out, const Comparison& comparison);

// Writes the differences as a CSV file in the reports' form: the header
// "Change:, Path:, Field:, Old:, New:", then in the listing's order one row
// per field that differs, and one for each entry that names no field:
// the class ("added", "removed", "changed", "moved", "unreadable",
// "readable again", "not comparable"), the path (the new one, or the old
// one of a removed entry), the field as the listing names it, its old and
// its new value as the reports write them (empty when there is none).  A
// move's row names the field "Path", with the old and the new path; an
// unreadable entry (or one readable again) has a row with no field, then
// one per other field that differs.
void WriteDifferenceCsv(FILE* out, const Comparison& comparison);

#endif  // FILETALLY_COMPARE_DIFF_OUTPUT_H_
