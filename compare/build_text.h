// The text of this build's arguments and output: the comparison works in
// UTF-8, which the Linux build takes and writes as it is; the Windows build
// takes its arguments and writes its output in the ANSI code page,
// Windows-1252 (format/code_page.h).  One source per platform
// (build_text_linux.cc, build_text_win32.cc).
#ifndef FILETALLY_COMPARE_BUILD_TEXT_H_
#define FILETALLY_COMPARE_BUILD_TEXT_H_

#include <cstdio>
#include <string>
#include <string_view>

// The UTF-8 text of a command-line argument.
std::string ArgumentText(const char* argument);

// Writes UTF-8 text to out as this build writes text.  A failed write
// leaves the stream's error indicator set.
void WriteBuildText(FILE* out, std::string_view utf8);

#endif  // FILETALLY_COMPARE_BUILD_TEXT_H_
