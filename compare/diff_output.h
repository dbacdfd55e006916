// The comparison's outputs: the listing for the console, and the same
// differences as CSV rows.  Text is written in UTF-8 by the Linux build and
// in code page 1252 by the Windows build, each with its platform's line
// end (text-mode streams).  Neither writer reports a failed write: it
// leaves the stream's error indicator set, for whoever closes it to check.
#ifndef FILETALLY_COMPARE_DIFF_OUTPUT_H_
#define FILETALLY_COMPARE_DIFF_OUTPUT_H_

#include <cstdio>

#include "compare/comparison.h"

// Writes the summary line, then one line per difference, in key order:
//   3 added, 1 removed, 2 changed, 1 moved, 120 unchanged
//   + <path>
//   - <path>
//   > <old path> -> <new path>
//   ~ <path>: FileVersion 1.2.3.4 -> 1.2.4.0; MD5
// With roots, the summary line ends with the entries left out:
// "; outside the roots: 1 old, 1 new".  A control character (a line break
// in a path or a version string) is shown as '?'.
void WriteDifferenceListing(FILE* out, const Comparison& comparison);

// Writes the differences as a CSV file in the reports' form: a header,
// then one row per difference, in the listing's order: what changed
// ("added", "removed", "changed", "moved"), the path (the new one, or the
// old one of a removed entry), the old path of a moved entry, and for a
// changed entry each field that differs as "old -> new".
void WriteDifferenceCsv(FILE* out, const Comparison& comparison);

#endif  // FILETALLY_COMPARE_DIFF_OUTPUT_H_
