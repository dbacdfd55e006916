/*
 * Compares the path's stat with the open stream's fstat.
 */
#include <sys/stat.h>

#include "compare/file_identity.h"

bool NamesOpenFile(const char* path, FILE* open) {
  struct stat named, opened;
  // stat follows symbolic links, so a link matches too.
  if (stat(path, &named) != 0 || fstat(fileno(open), &opened) != 0) return false;
  return named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}
