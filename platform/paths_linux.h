// Paths as strings on Linux (paths_linux.cc): the lexical work on absolute
// paths that the directory tracker and the full paths share.  No system
// call.
#ifndef FILETALLY_PLATFORM_PATHS_LINUX_H_
#define FILETALLY_PLATFORM_PATHS_LINUX_H_

#include <cstddef>
#include <string>

// The number of components of an absolute, normalised path ("/" has none).
size_t CountComponents(const std::string& path);

// base (absolute, normalised) joined with path (absolute, or relative to
// base), "." and ".." resolved lexically, without doubled or trailing
// separators.
std::string JoinNormalised(const std::string& base, const char* path);

// True when name is one component: no separator, not "." nor "..".
bool IsBareName(const char* name);

// True when ancestor names path itself or a directory above it (both
// absolute and normalised).
bool IsAncestorOrSelf(const std::string& ancestor, const std::string& path);

#endif  // FILETALLY_PLATFORM_PATHS_LINUX_H_
