// Describing entries on Linux: by name, as the search lists them, and from
// statx(2) of an open file, as the opener describes what it opened.
#include "platform/describe_linux.h"

#include <fcntl.h>
#include <sys/sysmacros.h>

#include <cstdint>
#include <cstring>

#include "platform/filesystem_linux.h"
#include "platform/time_linux.h"

void DescriptionOf(const struct statx& st, DWORD extra, WIN32_FIND_DATAA* data) {
  DWORD attributes = extra;
  if (S_ISDIR(st.stx_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
  if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
  uint64_t size = S_ISDIR(st.stx_mode) ? 0 : st.stx_size;
  data->dwFileAttributes = attributes;
  // Some file systems claim a birth time and report it as zero: not recorded.
  bool born =
      (st.stx_mask & STATX_BTIME) && (st.stx_btime.tv_sec != 0 || st.stx_btime.tv_nsec != 0);
  data->ftCreationTime = FileTimeOf(born ? st.stx_btime : st.stx_mtime);
  data->ftLastAccessTime = FileTimeOf(st.stx_atime);
  data->ftLastWriteTime = FileTimeOf(st.stx_mtime);
  data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(size);
}

bool DescribeEntryAs(const char* name, WIN32_FIND_DATAA* data, Identity* seen) {
  struct statx st;
  if (statx(AT_FDCWD, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, kDescriptionMask, &st) != 0) {
    return false;
  }
  if (seen != nullptr) *seen = Identity{makedev(st.stx_dev_major, st.stx_dev_minor), st.stx_ino};
  DWORD extra = 0;
  bool link = S_ISLNK(st.stx_mode);
  if (link) {
    extra |= FILE_ATTRIBUTE_REPARSE_POINT;
    struct statx target;
    if (statx(AT_FDCWD, name, AT_NO_AUTOMOUNT, kDescriptionMask, &target) == 0) st = target;
  }
  if (!S_ISDIR(st.stx_mode) &&
      (!S_ISREG(st.stx_mode) ||
       OnPseudoFileSystemAt(name, link, makedev(st.stx_dev_major, st.stx_dev_minor)))) {
    extra |= FILE_ATTRIBUTE_DEVICE;
  }
  DescriptionOf(st, extra, data);
  return true;
}

bool DescribeEntry(const char* name, WIN32_FIND_DATAA* data) {
  return name != nullptr && data != nullptr && DescribeEntryAs(name, data, nullptr);
}
