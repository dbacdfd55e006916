// Regular files on Linux: opening them by names of any length, never
// anything but a regular file of a real file system, describing them from
// the descriptor held before they are opened, reading them at explicit
// offsets, and the identity of open files.
#include "platform/files_linux.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/describe_linux.h"
#include "platform/directory_linux.h"
#include "platform/filesystem_linux.h"
#include "platform/longpath_linux.h"
#include "platform/platform.h"
#include "platform/search_linux.h"

// Files of 2 GiB and more are read at their full offsets and sizes only
// with a 64-bit off_t: 32-bit builds need _FILE_OFFSET_BITS=64.
static_assert(sizeof(off_t) == 8, "build with a 64-bit off_t (_FILE_OFFSET_BITS=64)");

namespace {

// The flags every descriptor for reading is opened with.  Only a file
// already held and known to be a regular file is opened for reading, so
// O_NONBLOCK is not among them: it would not keep a named pipe from
// blocking (none is ever opened), but it would make an open fail at once
// (EWOULDBLOCK) where another process holds a lease on the file (Samba's
// oplocks, an NFS server's delegations), instead of waiting, as any reader
// does, for the holder to give it up (bounded by the system:
// /proc/sys/fs/lease-break-time).  No terminal becomes the controlling one.
const int kReadFlags = O_RDONLY | O_NOCTTY | O_CLOEXEC;

// The mount that statx(2) said a file lies on, or 0 when it didn't say.
uint64_t MountOf(const struct statx& st) {
  return (st.stx_mask & STATX_MNT_ID) ? st.stx_mnt_id : 0;
}

// Opens for reading, by its file handle, the file that held (an O_PATH
// descriptor) refers to, when it lies on the mount of the directory listed
// (dir's descriptor of it; without one, the current directory): the one
// mount that an ordinary descriptor is at hand for, as
// open_by_handle_at(2) needs.  It takes CAP_DAC_READ_SEARCH (root has it).
// -1 otherwise.
int ReopenByHandle(const ListedDirectory* dir, int held, const struct statx& seen) {
  struct {
    struct file_handle handle;
    unsigned char bytes[MAX_HANDLE_SZ];
  } found;
  found.handle.handle_bytes = MAX_HANDLE_SZ;
  int mount = 0;
  if (MountOf(seen) == 0 ||
      name_to_handle_at(held, "", &found.handle, &mount, AT_EMPTY_PATH) != 0) {
    return -1;
  }
  // The listing's own descriptor of the directory, or the current one.
  bool listed = dir != nullptr && dir->fd >= 0;
  int here = listed ? dir->fd : open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (here < 0) return -1;
  struct statx place;
  int fd = -1;
  if (statx(here, "", AT_EMPTY_PATH, STATX_MNT_ID, &place) == 0 &&
      MountOf(place) == MountOf(seen)) {
    fd = open_by_handle_at(here, &found.handle, kReadFlags);
  }
  int saved = errno;
  if (!listed) close(here);
  errno = saved;
  return fd;
}

// Opens for reading the file that held (an O_PATH descriptor, which opened
// nothing) refers to, and no other: never by its name again, which may
// have been given to a device node or a named pipe since, whose open would
// reach a driver or release a writer.  Through /proc/self/fd (the
// listing's descriptor of it, when dir has one), which opens the very file
// held; where there is no /proc (a chroot, a minimal container, another
// process's /proc), by its file handle.  -1 when neither can be had (errno
// EMFILE or ENFILE when a descriptor was lacking).
int Reopen(const ListedDirectory* dir, int held, const struct statx& seen) {
  char path[32];
  int fd;
  if (dir != nullptr && dir->descriptors >= 0) {
    snprintf(path, sizeof path, "%d", held);
    fd = openat(dir->descriptors, path, kReadFlags);
  } else {
    snprintf(path, sizeof path, "/proc/self/fd/%d", held);
    fd = open(path, kReadFlags);
  }
  if (fd >= 0 || errno != ENOENT) return fd;
  return ReopenByHandle(dir, held, seen);
}

// Opens path with O_PATH, which runs no driver's open and reads nothing,
// and describes what it found into *st.  -1 when it can't.  A bare name
// of the directory dir lists (when dir has its descriptor) is looked up in
// it by that descriptor, whatever the current directory is.
int Hold(const ListedDirectory* dir, const char* path, int flags, struct statx* st) {
  int held;
  if (dir != nullptr && dir->fd >= 0 && strchr(path, '/') == nullptr) {
    held = openat(dir->fd, path, O_PATH | O_CLOEXEC | flags);
  } else {
    // A path that names an entry of the current directory is opened by
    // its bare name: the entry's own, and cheaper (the kernel looks up one
    // name instead of the whole path).
    const char* name = NameInCurrentDirectory(path);
    held = name != nullptr ? open(name, O_PATH | O_CLOEXEC | flags)
                           : OpenAnyLength(path, O_PATH | flags);
  }
  if (held < 0) return -1;
  if (!StatxOrStat(held, "", AT_EMPTY_PATH, st)) {
    close(held);
    return -1;
  }
  return held;
}

// True when the file open as fd, which statx described as st, lies on a
// pseudo file system: known without a call when it lies on the mount of
// the directory listed (dir, when not null), asked of the file otherwise.
bool OnPseudo(const ListedDirectory* dir, int fd, const struct statx& st) {
  if (dir != nullptr && dir->mount != 0 && MountOf(st) == dir->mount) return dir->pseudo;
  return OnPseudoFileSystem(fd);
}

// Opens path (a bare name in the directory dir describes, when dir is not
// null; otherwise in the current directory, or a path of any length)
// read-only when it names a regular file that is not on a kernel
// pseudo file system (filesystem_linux.h), and never anything else, not
// even for a moment: the name may have been given to a device node or a
// named pipe since it was listed, and opening one reaches a driver or
// releases a writer.  The name is first opened with O_PATH, which opens
// nothing, and without following a link; a link is then followed the same
// way; what was found is looked at, and only a regular file of a real file
// system is opened for reading, as the very file held (through
// /proc/self/fd, or by its file handle where there is no /proc).  *st
// (kDescriptionMask of describe_linux.h) describes that file, read before
// it was opened, so before any byte of it was read.  The descriptor, or -1
// (errno EMFILE or ENFILE when no descriptor was to be had).
// In every directory, whoever owns it: a name may have been given to
// anything since it was listed, by anyone who may write there, and a
// directory's owner and mode bits don't tell who that is.
int OpenRegular(const ListedDirectory* dir, const char* path, struct statx* st) {
  if (path == nullptr || path[0] == '\0') return -1;
  // The name is held without following a link first, so that what a link
  // reaches is looked at as well before anything is opened.
  int held = Hold(dir, path, O_NOFOLLOW, st);
  if (held >= 0 && S_ISLNK(st->stx_mode)) {
    close(held);
    held = Hold(dir, path, 0, st);
  }
  if (held < 0) return -1;
  int fd = -1;
  errno = EACCES;  // not a regular file of a real file system: refused
  if (S_ISREG(st->stx_mode) && !OnPseudo(dir, held, *st)) fd = Reopen(dir, held, *st);
  int saved = errno;
  close(held);
  errno = saved;
  return fd;
}

// What an opening by OpenRegular gave (fd, with errno set when it is -1):
// the file open, its descriptor in *file and its description (st) in
// *data; or why not.
OpenResult Opened(int fd, const struct statx& st, WIN32_FIND_DATAA* data, ReadableFile* file) {
  if (fd < 0) {
    return errno == EMFILE || errno == ENFILE ? OpenResult::kNoHandle : OpenResult::kRefused;
  }
  file->fd = fd;
  file->size = st.stx_size;
  DescriptionOf(st, 0, data);
  return OpenResult::kOpened;
}

}  // namespace

int OpenRegularOfAnyFileSystem(const char* path) {
  if (path == nullptr || path[0] == '\0') return -1;
  struct statx st;
  int held = Hold(nullptr, path, 0, &st);
  if (held < 0) return -1;
  int fd = S_ISREG(st.stx_mode) ? Reopen(nullptr, held, st) : -1;
  close(held);
  return fd;
}

OpenResult OpenListedFile(const Listing* listing, const char* name, WIN32_FIND_DATAA* data,
                          ReadableFile* file) {
  if (name == nullptr || data == nullptr || file == nullptr) return OpenResult::kRefused;
  struct statx st;
  int fd = OpenRegular(listing != nullptr ? &listing->directory : nullptr, name, &st);
  return Opened(fd, st, data, file);
}

ListingAccess* StartListingAccess(bool ownDescriptors) {
  ListingAccess* access = new (std::nothrow) ListingAccess;
  if (access == nullptr || !ownDescriptors) return access;
  // A table of its own only where its files can be reopened through it
  // (/proc/thread-self) and the listings' directories reached (/proc/self).
  int probe = open("/proc/thread-self/fd", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (probe < 0) return access;
  close(probe);
  if (unshare(CLONE_FILES) != 0) return access;
  access->ownTable = true;
  // Without it (it was there a moment ago), nothing of this thread's table
  // can be reopened soundly: /proc/self/fd is another table's.  Its
  // listings' directories are then not had (AccessedDirectory).
  access->threadFds = open("/proc/thread-self/fd", O_PATH | O_DIRECTORY | O_CLOEXEC);
  return access;
}

void EndListingAccess(ListingAccess* access) {
  if (access == nullptr) return;
  if (access->ownTable && access->directory.fd >= 0) close(access->directory.fd);
  if (access->threadFds >= 0) close(access->threadFds);
  delete access;
}

void AccessListing(ListingAccess* access, const Listing* listing) {
  if (access->ownTable && access->directory.fd >= 0) close(access->directory.fd);
  access->listing = listing;
  access->directory = ListedDirectory();
  if (listing == nullptr) return;
  if (!access->ownTable) {
    access->directory = listing->directory;
    return;
  }
  access->directory.pseudo = listing->directory.pseudo;
  access->directory.mount = listing->directory.mount;
  access->directory.descriptors = access->threadFds;
}

const ListedDirectory* AccessedDirectory(ListingAccess* access) {
  if (access->listing == nullptr) {
    errno = ENOENT;
    return nullptr;
  }
  if (!access->ownTable || access->directory.fd >= 0) return &access->directory;
  if (access->threadFds < 0) {
    errno = ENOENT;
    return nullptr;
  }
  // The very directory the listing holds open, reached through the walk's
  // table of descriptors: no path is looked up again.
  if (access->listing->directory.fd < 0) {
    errno = ENOENT;
    return nullptr;
  }
  char path[48];
  snprintf(path, sizeof path, "/proc/self/fd/%d", access->listing->directory.fd);
  access->directory.fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return access->directory.fd >= 0 ? &access->directory : nullptr;
}

OpenResult OpenAccessedFile(ListingAccess* access, const char* name, WIN32_FIND_DATAA* data,
                            ReadableFile* file) {
  if (access == nullptr || name == nullptr || data == nullptr || file == nullptr ||
      strchr(name, '/') != nullptr) {
    return OpenResult::kRefused;
  }
  const ListedDirectory* dir = AccessedDirectory(access);
  struct statx st;
  int fd = dir != nullptr ? OpenRegular(dir, name, &st) : -1;
  return Opened(fd, st, data, file);
}

bool ListedDirectorySeeks(const Listing* listing) {
  if (listing == nullptr || listing->directory.fd < 0) return false;
  struct stat st;
  if (fstat(listing->directory.fd, &st) != 0) return false;
  // The device's own queue, or for a partition its whole disk's.
  for (const char* queue : {"queue", "../queue"}) {
    char path[96];
    snprintf(path, sizeof path, "/sys/dev/block/%u:%u/%s/rotational", major(st.st_dev),
             minor(st.st_dev), queue);
    FILE* flag = fopen(path, "re");
    if (flag == nullptr) continue;
    int value = fgetc(flag);
    fclose(flag);
    return value == '1';
  }
  return false;
}

int64_t ReadFileAt(ReadableFile* file, uint64_t offset, void* buffer, size_t size) {
  ssize_t got;
  do {
    got = pread(file->fd, buffer, size, static_cast<off_t>(offset));
  } while (got < 0 && errno == EINTR);
  return got;
}

int64_t ReadCachedFileAt(ReadableFile* file, uint64_t offset, void* buffer, size_t size) {
  struct iovec piece = {buffer, size};
  ssize_t got;
  do {
    got = preadv2(file->fd, &piece, 1, static_cast<off_t>(offset), RWF_NOWAIT);
  } while (got < 0 && errno == EINTR);
  if (got >= 0) return got;
  if (errno == EAGAIN) return -2;
  // A kernel or a file system (tmpfs) without RWF_NOWAIT, or a sandbox that
  // refuses preadv2 (EPERM): no read error of the file's own is among these.
  if (errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL || errno == EPERM) return -3;
  return -1;
}

void AdviseWillRead(ReadableFile* file) { posix_fadvise(file->fd, 0, 0, POSIX_FADV_WILLNEED); }

void CloseReadableFile(ReadableFile* file) {
  if (file->fd >= 0) close(file->fd);
  file->fd = -1;
}
