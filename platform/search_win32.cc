// The directory search on Windows is the system's own (FindFirstFileA and
// the rest), which can't look ahead of the entry it yielded last: the
// digests are taken one file at a time.
#include <string>
#include <vector>

#include "platform/platform.h"

void ListFilesAhead(LPCSTR, size_t, std::vector<std::string>*) {}
