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

// True when the file open as fd (an O_PATH descriptor will do; nothing is
// read from it) lies on a pseudo file system, and also when that can't be
// told (fstatfs fails): a file system that can't say what it is is not
// read.  Asked of the file itself every time, never remembered per device
// number: a number freed by an unmount is handed to the next mount at once.
bool OnPseudoFileSystem(int fd);

#endif  // FILETALLY_PLATFORM_FILESYSTEM_LINUX_H_
