// Describing entries on Linux (describe_linux.cc): an entry's attributes,
// times and size as the Win32 search gives them, from statx(2).
#ifndef FILETALLY_PLATFORM_DESCRIBE_LINUX_H_
#define FILETALLY_PLATFORM_DESCRIBE_LINUX_H_

#include <sys/stat.h>

#include "platform/directory_linux.h"
#include "platform/platform.h"

// The statx(2) fields a description needs: the basic ones and the birth
// time; and the mount the file lies on, which the opener may need.
constexpr unsigned kDescriptionMask = STATX_BASIC_STATS | STATX_BTIME | STATX_MNT_ID;

// statx(2) of name relative to dir (flags as for statx: AT_SYMLINK_NOFOLLOW,
// AT_EMPTY_PATH, AT_NO_AUTOMOUNT) for the fields of kDescriptionMask.  Where
// statx itself is refused (ENOSYS on an old kernel, EPERM from a sandbox's
// filter), fstatat(2) gives the basic fields instead and st->stx_mask says
// that no birth time was had.  False, with errno set, when the entry can't
// be described.
bool StatxOrStat(int dir, const char* name, int flags, struct statx* st);

// The identity (directory_linux.h) of name relative to dir (flags as for
// statx: AT_EMPTY_PATH for dir itself, AT_SYMLINK_NOFOLLOW), read with
// StatxOrStat.  False, with errno set, when it can't be read.
bool IdentityAt(int dir, const char* name, int flags, Identity* identity);

// Fills data's attributes, times and size (not its name) from st.  The
// attributes are extra (FILE_ATTRIBUTE_REPARSE_POINT, FILE_ATTRIBUTE_DEVICE)
// with FILE_ATTRIBUTE_DIRECTORY for a directory, or FILE_ATTRIBUTE_NORMAL
// when no other bit is set.  A directory's size is 0.  The creation time is
// the birth time where the file system records one, else the last write.
void DescriptionOf(const struct statx& st, DWORD extra, WIN32_FIND_DATAA* data);

// DescribeEntry (platform.h), with *seen (when seen is not null) set to the
// entry's own identity: a symbolic link's, not its target's.  A link is
// described by what it points to and marked FILE_ATTRIBUTE_REPARSE_POINT,
// so that the walk never descends into it; one that can't be followed is
// described by itself.  An entry whose contents are not to be read is
// marked FILE_ATTRIBUTE_DEVICE: anything but a directory or a regular file
// (opening a named pipe releases a writer waiting on it, opening a device
// can act on the hardware).  A regular file of a pseudo file system is
// refused by the opener (files_linux.h), which looks at the file it finds.
// Described with fstatat(2) where statx(2) is refused (StatxOrStat).
bool DescribeEntryAs(const char* name, WIN32_FIND_DATAA* data, Identity* seen);

#endif  // FILETALLY_PLATFORM_DESCRIBE_LINUX_H_
