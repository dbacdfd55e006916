#include "tests/chain_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <vector>

void MakeChain(const std::string& root, const std::string& name, int depth) {
  int dir = open(root.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir, 0) << root;
  for (int level = 0; level < depth; level++) {
    ASSERT_EQ(0, mkdirat(dir, name.c_str(), 0755)) << level;
    int next = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY);
    close(dir);
    ASSERT_GE(next, 0) << level;
    dir = next;
    int file = openat(dir, "f.txt", O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(file, 0) << level;
    close(file);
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
  // Each step lifts the second level of the chain up beside the first, so
  // that the first can go: the depth shrinks by one, with no path longer
  // than two names.
  const char kLifted[] = "chain-lifted";
  int top = open(root.c_str(), O_RDONLY | O_DIRECTORY);
  if (top < 0) return;
  while (true) {
    int first = openat(top, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (first < 0) break;
    bool deeper = renameat(first, name.c_str(), top, kLifted) == 0;
    RemoveFilesBut(first, name);
    close(first);
    if (unlinkat(top, name.c_str(), AT_REMOVEDIR) != 0) break;
    if (!deeper || renameat(top, kLifted, top, name.c_str()) != 0) break;
  }
  close(top);
}
