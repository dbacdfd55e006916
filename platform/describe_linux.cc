// Describing entries on Linux: by name, as the search lists them, and from
// statx(2) of an open file, as the opener describes what it opened.
#include "platform/describe_linux.h"

#include <fcntl.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/files_linux.h"
#include "platform/search_linux.h"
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

namespace {

// The unique mount ID of statx(2) (Linux 6.8), for older headers.
#ifndef STATX_MNT_ID_UNIQUE
#define STATX_MNT_ID_UNIQUE 0x00004000U
#endif

// What a description asks of statx(2), with the mount as an identity
// needs it: a kernel that has the unique mount ID gives it instead of
// the other one.
constexpr unsigned kIdentityMask = kDescriptionMask | STATX_MNT_ID_UNIQUE;

Identity IdentityOf(const struct statx& st) {
  uint64_t mount = (st.stx_mask & (STATX_MNT_ID_UNIQUE | STATX_MNT_ID)) ? st.stx_mnt_id : 0;
  return Identity{makedev(st.stx_dev_major, st.stx_dev_minor), st.stx_ino, mount};
}

struct statx_timestamp TimestampOf(const struct timespec& t) {
  struct statx_timestamp out = {};
  out.tv_sec = t.tv_sec;
  out.tv_nsec = static_cast<uint32_t>(t.tv_nsec);
  return out;
}

// StatxOrStat for the fields of mask.
bool StatxOrStatFor(unsigned mask, int dir, const char* name, int flags, struct statx* st) {
  if (statx(dir, name, flags, mask, st) == 0) return true;
  if (errno != ENOSYS && errno != EPERM) return false;
  struct stat plain;
  if (fstatat(dir, name, &plain, flags & (AT_SYMLINK_NOFOLLOW | AT_EMPTY_PATH | AT_NO_AUTOMOUNT)) !=
      0) {
    return false;
  }
  *st = {};
  st->stx_mask = STATX_BASIC_STATS;
  st->stx_mode = static_cast<uint16_t>(plain.st_mode);
  st->stx_nlink = static_cast<uint32_t>(plain.st_nlink);
  st->stx_uid = plain.st_uid;
  st->stx_gid = plain.st_gid;
  st->stx_ino = plain.st_ino;
  st->stx_size = static_cast<uint64_t>(plain.st_size);
  st->stx_blocks = static_cast<uint64_t>(plain.st_blocks);
  st->stx_blksize = static_cast<uint32_t>(plain.st_blksize);
  st->stx_atime = TimestampOf(plain.st_atim);
  st->stx_mtime = TimestampOf(plain.st_mtim);
  st->stx_ctime = TimestampOf(plain.st_ctim);
  st->stx_dev_major = major(plain.st_dev);
  st->stx_dev_minor = minor(plain.st_dev);
  st->stx_rdev_major = major(plain.st_rdev);
  st->stx_rdev_minor = minor(plain.st_rdev);
  return true;
}

}  // namespace

bool StatxOrStat(int dir, const char* name, int flags, struct statx* st) {
  return StatxOrStatFor(kDescriptionMask, dir, name, flags, st);
}

bool IdentityAt(int dir, const char* name, int flags, Identity* identity) {
  struct statx st;
  if (!StatxOrStatFor(kIdentityMask, dir, name, flags, &st)) return false;
  *identity = IdentityOf(st);
  return true;
}

namespace {

// DescribeEntryAs for name relative to dir (AT_FDCWD: the current
// directory).
bool DescribeAt(int dir, const char* name, WIN32_FIND_DATAA* data, Identity* seen) {
  struct statx st;
  if (!StatxOrStatFor(kIdentityMask, dir, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, &st)) {
    return false;
  }
  if (seen != nullptr) *seen = IdentityOf(st);
  DWORD extra = 0;
  bool link = S_ISLNK(st.stx_mode);
  if (link) {
    extra |= FILE_ATTRIBUTE_REPARSE_POINT;
    struct statx target;
    if (StatxOrStat(dir, name, AT_NO_AUTOMOUNT, &target)) st = target;
  }
  // Whether a regular file lies on a pseudo file system is the opener's to
  // tell, from the file it finds (files_linux.h).
  if (!S_ISDIR(st.stx_mode) && !S_ISREG(st.stx_mode)) extra |= FILE_ATTRIBUTE_DEVICE;
  DescriptionOf(st, extra, data);
  return true;
}

}  // namespace

bool DescribeEntryAs(const char* name, WIN32_FIND_DATAA* data, Identity* seen) {
  return DescribeAt(AT_FDCWD, name, data, seen);
}

bool DescribeEntry(const char* name, WIN32_FIND_DATAA* data) {
  return name != nullptr && data != nullptr && DescribeAt(AT_FDCWD, name, data, nullptr);
}

bool DescribeAccessedEntry(ListingAccess* access, const char* name, WIN32_FIND_DATAA* data) {
  if (access == nullptr || name == nullptr || data == nullptr || strchr(name, '/') != nullptr) {
    return false;
  }
  const ListedDirectory* dir = AccessedDirectory(access);
  return dir != nullptr && dir->fd >= 0 && DescribeAt(dir->fd, name, data, nullptr);
}
