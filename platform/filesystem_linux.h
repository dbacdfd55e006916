// The kernel's pseudo file systems (Linux): proc, sysfs, debugfs and the
// like, whose files are interfaces of the kernel rather than data.  Their
// sizes say nothing of what a read returns (/proc/self/pagemap reads 0 as
// its size and runs to hundreds of gigabytes), and some reads have effects
// (a read of /proc/kmsg takes the messages it returns away from the system
// log).  Files on them are described but never opened for their contents.
#ifndef FILETALLY_PLATFORM_FILESYSTEM_LINUX_H_
#define FILETALLY_PLATFORM_FILESYSTEM_LINUX_H_

#include <sys/types.h>
#include <sys/vfs.h>

// True when fs, as statfs(2) or fstatfs(2) gave it, is one of the kernel's
// pseudo file systems: proc, sysfs, debugfs, tracefs, securityfs, cgroup and
// cgroup2, configfs, efivarfs, bpf, pstore, the security modules' own
// (selinuxfs, smackfs, apparmorfs), binfmt_misc, fusectl, mqueue, resctrl,
// nsfs, devpts, binderfs, rpc_pipefs, nfsd, xenfs, openpromfs, usbdevfs,
// hypfs, gadgetfs, functionfs, and the internal ones a magic link in proc
// can lead to (pipefs, sockfs, anon_inodefs, dmabuf, ...).  Decided by the
// file system's type (f_type) alone.
bool IsPseudoFileSystem(const struct statfs& fs);

// True when the file open as fd lies on a pseudo file system, and also when
// that can't be told (fstatfs fails): a file system that can't say what it
// is is not read.  dev must be the st_dev that fstat(2) of the same fd gave;
// fd may be an O_PATH descriptor, and nothing is read from it.  The answer
// is remembered per device, so only the first file of each device costs an
// fstatfs(2) and every later one a lookup (a failure is not remembered).
// Meant as the check after an open and its fstat, against a name that was
// swapped between the listing and the open.  Not for use from more than one
// thread.
bool OnPseudoFileSystem(int fd, dev_t dev);

// The same for the entry called name in the current directory, whose statx
// (following a symbolic link when followLink is set, as the open for its
// contents will) gave dev.  A device already seen costs a lookup and no
// system call.  For one not seen before the entry is opened with O_PATH,
// which runs no driver's open and reads nothing, and the answer is taken
// from that descriptor, so that what is remembered for a device is that
// device's own.  True when the entry can't be opened so, or is found on
// another device than dev (it was swapped meanwhile).
bool OnPseudoFileSystemAt(const char* name, bool followLink, dev_t dev);

#endif  // FILETALLY_PLATFORM_FILESYSTEM_LINUX_H_
