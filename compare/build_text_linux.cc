#include "compare/build_text.h"

std::string ArgumentText(const char* argument) { return argument; }

void WriteBuildText(FILE* out, std::string_view utf8) {
  // Its data may be null when it is empty, which fwrite must not get.
  if (!utf8.empty()) fwrite(utf8.data(), 1, utf8.size(), out);
}
