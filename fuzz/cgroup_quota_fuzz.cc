// libFuzzer target over the reading of cgroup CPU quotas from the system's
// texts (platform/cgroup_linux.cc), with fake quota files.  The input is
// cut at its NUL bytes: the first part is /proc/self/mountinfo's text, the
// second /proc/self/cgroup's, the others the files, a path given the part
// its hash falls on (none read when there is no third part).  Besides the
// sanitizers' checks, it aborts when the cores are out of range, when more
// files are read than the rule's bounds allow, or when a path read is not
// absolute or holds a NUL.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/cgroup_linux.h"

namespace {

// The files' texts and the reads made of them.
struct FakeFiles {
  std::vector<std::string> texts;
  size_t reads = 0;
};

// The most files one call may read: 16 mounts of 64 levels, two files a
// level, with room to spare.
const size_t kMostReads = 4096;

bool ReadFake(const std::string& path, std::string* text, void* context) {
  FakeFiles& files = *static_cast<FakeFiles*>(context);
  if (++files.reads > kMostReads) abort();
  if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) abort();
  if (files.texts.empty()) return false;
  uint32_t hash = 2166136261u;
  for (char c : path) hash = (hash ^ static_cast<uint8_t>(c)) * 16777619u;
  *text = files.texts[hash % files.texts.size()];
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> parts(1);
  for (size_t i = 0; i < size; i++) {
    if (data[i] == 0) {
      parts.emplace_back();
    } else {
      parts.back().push_back(static_cast<char>(data[i]));
    }
  }
  parts.resize(parts.size() < 2 ? 2 : parts.size());
  FakeFiles files;
  files.texts.assign(parts.begin() + 2, parts.end());
  int cores = CgroupQuotaCores(parts[0], parts[1], ReadFake, &files);
  if (cores < 0 || cores > kMostQuotaCores) abort();
  return 0;
}
