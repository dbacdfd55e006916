// The CPU quotas of this process's cgroups on Linux (cgroup_linux.cc),
// told from the texts the system gives: where the cgroup file systems are
// mounted (/proc/self/mountinfo), the groups this process is in
// (/proc/self/cgroup), and the quota files of those groups and of their
// ancestors, read through the caller's reader.  No system call of its own:
// threads_linux.cc reads the files.
#ifndef FILETALLY_PLATFORM_CGROUP_LINUX_H_
#define FILETALLY_PLATFORM_CGROUP_LINUX_H_

#include <string>

// The most cores a quota is said to allow: beyond any machine Linux runs
// on, so that a quota of absurd size still reads as a number of cores.
constexpr int kMostQuotaCores = 1 << 16;

// Reads the whole of the small file at path into *text (what is past a
// few kibibytes may be left off); false when it can't be read.  context is
// the caller's, passed through.
using ReadCgroupFile = bool (*)(const std::string& path, std::string* text, void* context);

// The cores that the CPU quotas of this process's cgroups allow, from the
// texts of /proc/self/mountinfo and /proc/self/cgroup (only whole lines,
// ended by a newline, count): the smallest quota of the process's group
// and its ancestors up to the root of the mount, in every cgroup file
// system mounted that can set one, as cores rounded up (1.5 CPUs: 2), at
// most kMostQuotaCores.
//  - cgroup v2 (file system type "cgroup2", the group of the line
//    "0::PATH"): cpu.max, "QUOTA PERIOD" in microseconds, or "max PERIOD"
//    for none;
//  - cgroup v1 (type "cgroup" with the super option "cpu", the group of
//    the line whose controllers include "cpu"): cpu.cfs_quota_us over
//    cpu.cfs_period_us, a quota of -1 for none.
// A group's directory is the mount point with the group's path below the
// mount's root (the mount point itself where the group does not lie below
// that root).  0 when no quota is set or none can be told: a text or file
// not in the system's form counts as none, a file not read as no quota.
// Reads at most a few thousand files whatever the texts; allocation
// failure is thrown as std::bad_alloc.
int CgroupQuotaCores(const std::string& mountinfo, const std::string& cgroups, ReadCgroupFile read,
                     void* context);

#endif  // FILETALLY_PLATFORM_CGROUP_LINUX_H_
