#include "tests/chain_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <vector>

void MakeChain(const std::string& root, const std::string& name, int depth, const char* file) {
  int dir = open(root.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir, 0) << root;
  for (int level = 0; level < depth; level++) {
    ASSERT_EQ(0, mkdirat(dir, name.c_str(), 0755)) << level;
    int next = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY);
    close(dir);
    ASSERT_GE(next, 0) << level;
    dir = next;
    if (file == nullptr) continue;
    int fd = openat(dir, file, O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0) << level;
    close(fd);
  }
  close(dir);
}

int OpenChainEnd(const std::string& root, const std::string& name, int depth) {
  int dir = open(root.c_str(), O_RDONLY | O_DIRECTORY);
  for (int level = 0; level < depth && dir >= 0; level++) {
    int next = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY);
    close(dir);
    dir = next;
  }
  return dir;
}

namespace {

// Removes every entry of the directory open as dir but the one called keep.
void RemoveFilesBut(int dir, const std::string& keep) {
  DIR* listing = fdopendir(dup(dir));
  if (listing == nullptr) return;
  std::vector<std::string> names;
  while (struct dirent* entry = readdir(listing)) {
    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0 &&
        entry->d_name != keep) {
      names.push_back(entry->d_name);
    }
  }
  closedir(listing);
  for (const std::string& entry : names) unlinkat(dir, entry.c_str(), 0);
}

}  // namespace

void RemoveChain(const std::string& root, const std::string& name) {
  // Down to the bottom, emptying each level of its files, then back up by
  // "..", removing each level from its parent: no descriptor per level and
  // no path longer than a name.
  int dir = open(root.c_str(), O_RDONLY | O_DIRECTORY);
  size_t depth = 0;
  while (dir >= 0) {
    RemoveFilesBut(dir, name);
    int next = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (next < 0) break;
    close(dir);
    dir = next;
    depth++;
  }
  for (; depth > 0 && dir >= 0; depth--) {
    int parent = openat(dir, "..", O_RDONLY | O_DIRECTORY);
    close(dir);
    dir = parent;
    if (dir >= 0) unlinkat(dir, name.c_str(), AT_REMOVEDIR);
  }
  if (dir >= 0) close(dir);
}
