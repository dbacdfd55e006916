/*
 * Converts arguments from Windows-1252 to UTF-8 and output back, each call appending into a fresh
 * local string.
 */
#include "compare/build_text.h"
#include "format/code_page.h"

std::string ArgumentText(const char* argument) {
  std::string text;
  AppendUtf8OfCp1252(argument, &text);
  return text;
}

void WriteBuildText(FILE* out, std::string_view utf8) {
  std::string ansi;
  AppendCp1252OfUtf8(utf8, &ansi);
  if (!ansi.empty()) fwrite(ansi.data(), 1, ansi.size(), out);
}
