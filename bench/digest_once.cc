// The floor of a whole inventory: every file named on standard input
// (NUL-separated, as find -print0 writes them) digested once with
// DigestFile, and nothing else: no walk, no version blocks, no times, no
// report lines.  bench/tree.sh runs it beside the tool.
#include <cstdio>
#include <string>

#include "digest/digest_file.h"

int main() {
  FILE* report = fopen("/dev/null", "w");
  if (report == nullptr) return 1;
  std::string path;
  int c;
  while ((c = getchar()) != EOF) {
    if (c != '\0') {
      path.push_back(static_cast<char>(c));
      continue;
    }
    DigestFile(path.c_str(), report);
    path.clear();
  }
  fclose(report);
  return 0;
}
