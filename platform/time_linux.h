// File times on Linux (time_linux.cc), beside the conversions of
// platform.h.
#ifndef FILETALLY_PLATFORM_TIME_LINUX_H_
#define FILETALLY_PLATFORM_TIME_LINUX_H_

#include <sys/stat.h>

#include "platform/platform.h"

// A time of statx(2) as a FILETIME.  A time that a FILETIME can't hold
// (before 1601, or past year 30828) becomes one that every conversion
// refuses, so that it is shown as no time at all.
FILETIME FileTimeOf(const struct statx_timestamp& t);

#endif  // FILETALLY_PLATFORM_TIME_LINUX_H_
