// Describing entries on Linux (describe_linux.cc): an entry's attributes,
// times and size as the Win32 search gives them, from statx(2).
#ifndef FILETALLY_PLATFORM_DESCRIBE_LINUX_H_
#define FILETALLY_PLATFORM_DESCRIBE_LINUX_H_

#include <sys/stat.h>

#include "platform/directory_linux.h"
#include "platform/platform.h"

// The statx(2) fields a description needs: the basic ones and the birth time.
constexpr unsigned kDescriptionMask = STATX_BASIC_STATS | STATX_BTIME;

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
// can act on the hardware), and a regular file of a pseudo file system.
bool DescribeEntryAs(const char* name, WIN32_FIND_DATAA* data, Identity* seen);

#endif  // FILETALLY_PLATFORM_DESCRIBE_LINUX_H_
