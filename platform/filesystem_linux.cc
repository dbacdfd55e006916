// The pseudo-file-system check (filesystem_linux.h).
#include "platform/filesystem_linux.h"

#include <cstdint>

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

}  // namespace

bool IsPseudoFileSystem(const struct statfs& fs) {
  // f_type is a signed word whose width varies; the magic numbers are 32 bits.
  uint32_t type = static_cast<uint32_t>(fs.f_type);
  for (uint32_t pseudo : kPseudoTypes) {
    if (type == pseudo) return true;
  }
  return false;
}

bool OnPseudoFileSystem(int fd) {
  struct statfs fs;
  return fstatfs(fd, &fs) != 0 || IsPseudoFileSystem(fs);
}
