// Digests the file named on the command line with DigestFile, the report
// stream being /dev/null: for timing DigestFile against md5sum
// (digest_file.py).
#include <cstdio>

#include "digest/digest_file.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  FILE* report = fopen("/dev/null", "w");
  if (report == nullptr) return 1;
  DigestFile(argv[1], report);
  fclose(report);
  return 0;
}
