// The CPU quotas of this process's cgroups on Linux (cgroup_linux.h).
#include "platform/cgroup_linux.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/paths_linux.h"

namespace {

// The cgroup mounts looked at, and the levels of groups read in each (the
// group and its ancestors): far more than a system has, few enough that
// hostile texts can't make the reads many.
const int kMostMounts = 16;
const size_t kMostLevels = 64;

// The next whole line of text from *at, without its newline; false when
// no whole line is left.
bool NextLine(std::string_view text, size_t* at, std::string_view* line) {
  if (*at >= text.size()) return false;
  size_t end = text.find('\n', *at);
  if (end == std::string_view::npos) return false;
  *line = text.substr(*at, end - *at);
  *at = end + 1;
  return true;
}

// The next field of text from *at up to separator (or the end); false when
// none is left.
bool NextField(std::string_view text, char separator, size_t* at, std::string_view* field) {
  if (*at > text.size()) return false;
  size_t end = text.find(separator, *at);
  if (end == std::string_view::npos) end = text.size();
  *field = text.substr(*at, end - *at);
  *at = end + 1;
  return true;
}

// True when list, items separated by commas, holds item itself.
bool ListHolds(std::string_view list, std::string_view item) {
  size_t at = 0;
  std::string_view field;
  while (NextField(list, ',', &at, &field)) {
    if (field == item) return true;
  }
  return false;
}

// A path of mountinfo with its escapes undone (a space, tab, newline or
// backslash is written "\" and three octal digits); false when it holds a
// backslash not so followed, or a NUL.
bool Unescape(std::string_view text, std::string* path) {
  path->clear();
  for (size_t i = 0; i < text.size(); i++) {
    char c = text[i];
    if (c == '\\') {
      if (text.size() - i < 4) return false;
      int value = 0;
      for (size_t k = 1; k <= 3; k++) {
        char digit = text[i + k];
        if (digit < '0' || digit > '7') return false;
        value = value * 8 + (digit - '0');
      }
      if (value > 0xff) return false;
      c = static_cast<char>(value);
      i += 3;
    }
    if (c == '\0') return false;
    path->push_back(c);
  }
  return true;
}

// True when path is absolute and normalised: no empty, "." or ".."
// component, no separator at its end unless it is "/", no NUL.
bool IsPlainPath(std::string_view path) {
  if (path.empty() || path[0] != '/') return false;
  if (path.size() == 1) return true;
  size_t at = 1;
  std::string_view component;
  while (NextField(path, '/', &at, &component)) {
    if (component.empty() || component == "." || component == ".." ||
        component.find('\0') != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// The number that is all of text, 1 to 18 decimal digits (no sign); false
// otherwise.  18 digits can't overflow, and are far more than a quota's.
bool ReadNumber(std::string_view text, uint64_t* number) {
  if (text.empty() || text.size() > 18) return false;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  *number = value;
  return true;
}

// The one line of a quota file's text, without its newline; false when
// the text is not one line.
bool OneLine(std::string_view text, std::string_view* line) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  if (text.find('\n') != std::string_view::npos) return false;
  *line = text;
  return true;
}

// The cores a quota of quota microseconds per period allows, rounded up;
// 0 when either is 0.
int QuotaCores(uint64_t quota, uint64_t period) {
  if (quota == 0 || period == 0) return 0;
  uint64_t cores = quota / period + (quota % period != 0 ? 1 : 0);
  return cores > static_cast<uint64_t>(kMostQuotaCores) ? kMostQuotaCores : static_cast<int>(cores);
}

// The file name in the directory dir.
std::string InDirectory(const std::string& dir, const char* name) {
  return dir == "/" ? dir + name : dir + "/" + name;
}

// The cores that the quota in the cgroup v2 directory dir allows; 0 when
// it sets none or can't be told.
int UnifiedCores(const std::string& dir, ReadCgroupFile read, void* context) {
  std::string text;
  if (!read(InDirectory(dir, "cpu.max"), &text, context)) return 0;
  std::string_view line;
  if (!OneLine(text, &line)) return 0;
  size_t space = line.find(' ');
  if (space == std::string_view::npos) return 0;
  uint64_t quota = 0;
  uint64_t period = 0;
  if (!ReadNumber(line.substr(0, space), &quota) || !ReadNumber(line.substr(space + 1), &period)) {
    return 0;  // "max" among them: no quota
  }
  return QuotaCores(quota, period);
}

// The cores that the quota in the cgroup v1 directory dir (of the cpu
// controller) allows; 0 when it sets none or can't be told.
int ControllerCores(const std::string& dir, ReadCgroupFile read, void* context) {
  std::string text;
  std::string_view line;
  uint64_t quota = 0;
  if (!read(InDirectory(dir, "cpu.cfs_quota_us"), &text, context) || !OneLine(text, &line) ||
      !ReadNumber(line, &quota)) {
    return 0;  // -1 among them: no quota
  }
  uint64_t period = 0;
  if (!read(InDirectory(dir, "cpu.cfs_period_us"), &text, context) || !OneLine(text, &line) ||
      !ReadNumber(line, &period)) {
    return 0;
  }
  return QuotaCores(quota, period);
}

// The smaller of two numbers of cores, 0 standing for no quota.
int Least(int a, int b) {
  if (a == 0) return b;
  if (b == 0) return a;
  return a < b ? a : b;
}

// One cgroup file system as mountinfo gives it.
struct CgroupMount {
  bool unified = false;    // cgroup v2; else v1 with the cpu controller
  std::string root;        // the group its mount point shows, unescaped
  std::string mountPoint;  // where it is mounted, unescaped
};

// Reads the mountinfo line "ID PARENT MAJOR:MINOR ROOT MOUNT-POINT OPTIONS
// [OPTIONAL...] - TYPE SOURCE SUPER-OPTIONS" into *mount; false when it is
// not in that form or not a cgroup file system that can set a CPU quota.
bool ReadMount(std::string_view line, CgroupMount* mount) {
  size_t at = 0;
  std::string_view field;
  std::string_view root;
  std::string_view mountPoint;
  int index = 0;
  while (NextField(line, ' ', &at, &field)) {
    if (index == 3) root = field;
    if (index == 4) mountPoint = field;
    if (index >= 6 && field == "-") break;
    index++;
  }
  if (index < 6 || field != "-") return false;
  std::string_view type;
  std::string_view source;
  std::string_view options;
  if (!NextField(line, ' ', &at, &type) || !NextField(line, ' ', &at, &source) ||
      !NextField(line, ' ', &at, &options)) {
    return false;
  }
  if (type == "cgroup2") {
    mount->unified = true;
  } else if (type == "cgroup" && ListHolds(options, "cpu")) {
    mount->unified = false;
  } else {
    return false;
  }
  return Unescape(root, &mount->root) && Unescape(mountPoint, &mount->mountPoint) &&
         !mount->mountPoint.empty() && mount->mountPoint[0] == '/';
}

// The groups of this process that a CPU quota may be set on, from the
// lines "ID:CONTROLLERS:PATH" of /proc/self/cgroup (the first of each).
struct ProcessGroups {
  bool hasUnified = false;  // a line "0::PATH" was read, into unified
  std::string unified;
  bool hasController = false;  // a line of the cpu controller, into controller
  std::string controller;
};

void ReadGroups(std::string_view text, ProcessGroups* groups) {
  size_t at = 0;
  std::string_view line;
  while (NextLine(text, &at, &line)) {
    size_t first = line.find(':');
    if (first == std::string_view::npos) continue;
    size_t second = line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    std::string_view id = line.substr(0, first);
    std::string_view controllers = line.substr(first + 1, second - first - 1);
    std::string_view path = line.substr(second + 1);
    if (id == "0" && controllers.empty()) {
      if (!groups->hasUnified) groups->unified = std::string(path);
      groups->hasUnified = true;
    } else if (ListHolds(controllers, "cpu")) {
      if (!groups->hasController) groups->controller = std::string(path);
      groups->hasController = true;
    }
  }
}

// The least cores that the quotas of the group at path (as
// /proc/self/cgroup gives it) and of its ancestors in mount allow; 0 when
// none is set or none can be told.
int MountCores(const CgroupMount& mount, const std::string& path, ReadCgroupFile read,
               void* context) {
  if (!IsPlainPath(path)) return 0;
  // The group's path below the mount's root: "" for the root itself.
  std::string below;
  if (IsPlainPath(mount.root) && IsAncestorOrSelf(mount.root, path)) {
    below = mount.root == "/" ? path : path.substr(mount.root.size());
    if (below == "/") below.clear();
  }
  if (CountComponents(below.empty() ? "/" : below) >= kMostLevels) return 0;
  std::string base = mount.mountPoint;
  while (!base.empty() && base.back() == '/') base.pop_back();
  int least = 0;
  while (true) {
    std::string dir = base + below;
    if (dir.empty()) dir = "/";
    int cores =
        mount.unified ? UnifiedCores(dir, read, context) : ControllerCores(dir, read, context);
    least = Least(least, cores);
    if (below.empty()) break;
    below.resize(below.rfind('/'));
  }
  return least;
}

}  // namespace

int CgroupQuotaCores(const std::string& mountinfo, const std::string& cgroups, ReadCgroupFile read,
                     void* context) {
  ProcessGroups groups;
  ReadGroups(cgroups, &groups);
  if (!groups.hasUnified && !groups.hasController) return 0;
  int least = 0;
  int mounts = 0;
  size_t at = 0;
  std::string_view line;
  CgroupMount mount;
  while (mounts < kMostMounts && NextLine(mountinfo, &at, &line)) {
    if (!ReadMount(line, &mount)) continue;
    if (mount.unified ? !groups.hasUnified : !groups.hasController) continue;
    mounts++;
    least = Least(least, MountCores(mount, mount.unified ? groups.unified : groups.controller, read,
                                    context));
  }
  return least;
}
