// The roots to suggest when two reports were compared by their full paths
// but are, it seems, of the same tree in two places: almost nothing matched
// by path, and most of the files were found again by their contents, as
// moves.
#ifndef FILETALLY_COMPARE_ROOTS_HINT_H_
#define FILETALLY_COMPARE_ROOTS_HINT_H_

#include <string>

#include "compare/comparison.h"

// Whether comparison (made without roots) looks like that: fewer entries
// matched by path than a tenth of the moves, and more moves than half of
// the old report's entries whose digest tells their file.  Then roots[0]
// and roots[1] are set to the old and the new root that most of the moves
// have in common (UTF-8, as the reports write paths): each move's old and
// new path without the names they end in alike.  False when it does not
// look like that, or no move ends in the same name.
bool SuggestRoots(const Comparison& comparison, std::string roots[2]);

#endif  // FILETALLY_COMPARE_ROOTS_HINT_H_
