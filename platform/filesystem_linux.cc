// The pseudo-file-system check (filesystem_linux.h).
#include "platform/filesystem_linux.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "platform/platform.h"

namespace {

// The f_type of each pseudo file system, as the kernel defines it (most in
// <linux/magic.h>; a few only in the file system's own source).
const uint32_t kPseudoTypes[] = {
    0x9fa0,      // proc
    0x62656572,  // sysfs
    0x64626720,  // debugfs
    0x74726163,  // tracefs
    0x73636673,  // securityfs
    0x0027e0eb,  // cgroup
    0x63677270,  // cgroup2
    0x62656570,  // configfs
    0xde5e81e4,  // efivarfs
    0xcafe4a11,  // bpf
    0x6165676c,  // pstore
    0xf97cff8c,  // selinuxfs
    0x43415d53,  // smackfs
    0x5a3c69f0,  // apparmorfs
    0x42494e4d,  // binfmt_misc
    0x65735543,  // fusectl
    0x19800202,  // mqueue
    0x07655821,  // resctrl
    0x6e736673,  // nsfs
    0x1cd1,      // devpts
    0x6c6f6f70,  // binderfs
    0x67596969,  // rpc_pipefs
    0x6e667364,  // nfsd
    0xabba1974,  // xenfs
    0x9fa1,      // openpromfs
    0x9fa2,      // usbdevfs
    0x00687970,  // hypfs
    0xaee71ee7,  // gadgetfs
    0x0a647361,  // functionfs
    // Reached only through the magic links of proc (/proc/self/fd/...).
    0x50495045,  // pipefs
    0x534f434b,  // sockfs
    0x09041934,  // anon_inodefs
    0x444d4142,  // dmabuf
    0x454d444d,  // devmem
    0x5345434d,  // secretmem
    0x62646576,  // bdev
    0x50494446,  // pidfs
};

// What is known of each device seen so far.  A tree spans few devices; the
// bound keeps one of very many (a file system per directory) from growing
// the table without end: past it, the oldest answer is forgotten.
struct DeviceAnswer {
  dev_t dev;
  bool pseudo;
};
const size_t kRemembered = 64;
DeviceAnswer g_devices[kRemembered];
size_t g_deviceCount = 0;
size_t g_oldest = 0;  // the slot to reuse once the table is full
size_t g_lastFound = 0;

bool Recall(dev_t dev, bool* pseudo) {
  // Most lookups are for the device of the one before.
  if (g_lastFound < g_deviceCount && g_devices[g_lastFound].dev == dev) {
    *pseudo = g_devices[g_lastFound].pseudo;
    return true;
  }
  for (size_t i = 0; i < g_deviceCount; i++) {
    if (g_devices[i].dev == dev) {
      g_lastFound = i;
      *pseudo = g_devices[i].pseudo;
      return true;
    }
  }
  return false;
}

void Remember(dev_t dev, bool pseudo) {
  size_t slot;
  if (g_deviceCount < kRemembered) {
    slot = g_deviceCount++;
  } else {
    slot = g_oldest;
    g_oldest = (g_oldest + 1) % kRemembered;
  }
  g_devices[slot] = DeviceAnswer{dev, pseudo};
  g_lastFound = slot;
}

}  // namespace

bool IsPseudoFileSystem(const struct statfs& fs) {
  // f_type is a signed word whose width varies; the magic numbers are 32 bits.
  uint32_t type = static_cast<uint32_t>(fs.f_type);
  for (uint32_t pseudo : kPseudoTypes) {
    if (type == pseudo) return true;
  }
  return false;
}

bool OnPseudoFileSystem(int fd, dev_t dev) {
  bool pseudo;
  if (Recall(dev, &pseudo)) return pseudo;
  struct statfs fs;
  if (fstatfs(fd, &fs) != 0) return true;
  pseudo = IsPseudoFileSystem(fs);
  Remember(dev, pseudo);
  return pseudo;
}

bool OnPseudoFileSystemAt(const char* name, bool followLink, dev_t dev) {
  bool pseudo;
  if (Recall(dev, &pseudo)) return pseudo;
  // Not statfs(name): the name may be given to a file elsewhere between the
  // statx that gave dev and this call, and its answer would then be
  // remembered for the wrong device.  The descriptor's fstat and fstatfs
  // are of one and the same file.
  int fd = open(name, O_PATH | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
  if (fd < 0) return true;
  struct stat st;
  pseudo = true;
  if (fstat(fd, &st) == 0) {
    bool there = OnPseudoFileSystem(fd, st.st_dev);
    if (st.st_dev == dev) pseudo = there;
  }
  close(fd);
  return pseudo;
}
