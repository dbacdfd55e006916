// Paths as strings on Linux (paths_linux.h).
#include "platform/paths_linux.h"

#include <cstring>

size_t CountComponents(const std::string& path) {
  size_t count = 0;
  for (size_t i = 0; i < path.size(); i++) {
    // A separator at the end starts no component, so "/" counts 0 and "/a/b" counts 2.
    if (path[i] == '/' && i + 1 < path.size()) count++;
  }
  return count;
}

std::string JoinNormalised(const std::string& base, const char* path) {
  std::string out = path[0] == '/' ? std::string() : base;
  // The root is held as an empty string, since each component brings its own separator: "a" then
  // gives "/a", not "//a".
  if (out == "/") out.clear();
  const char* p = path;
  while (*p != '\0') {
    while (*p == '/') p++;
    const char* start = p;
    while (*p != '\0' && *p != '/') p++;
    size_t length = static_cast<size_t>(p - start);
    if (length == 0 || (length == 1 && start[0] == '.')) continue;
    if (length == 2 && start[0] == '.' && start[1] == '.') {
      // Drops the last component: "/a/b" becomes "/a", and "/a" becomes empty. At the root, out is
      // already empty and stays so.
      size_t slash = out.rfind('/');
      out.resize(slash == std::string::npos ? 0 : slash);
      continue;
    }
    out.push_back('/');
    out.append(start, length);
  }
  if (out.empty()) out = "/";
  return out;
}

bool IsBareName(const char* name) {
  if (strchr(name, '/') != nullptr) return false;
  return strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

bool IsAncestorOrSelf(const std::string& ancestor, const std::string& path) {
  if (ancestor == "/") return true;
  // The separator test keeps "/ab" from passing as below "/a".
  return path.compare(0, ancestor.size(), ancestor) == 0 &&
         (path.size() == ancestor.size() || path[ancestor.size()] == '/');
}
