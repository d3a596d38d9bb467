/* A pass-through file system over a backing directory whose byte-range and
 * whole-file lock requests all fail with ENOLCK: a drive without locking, as
 * tests need it. Usage: nolock_fs <backing-dir> <mountpoint> [fuse options]
 */
#define FUSE_USE_VERSION 31
#define _GNU_SOURCE

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

static int backing_fd = -1;

/* The backing directory's name for a path of the mount ("/a/b" -> "a/b"). */
static const char* rel(const char* path) {
  while (*path == '/') ++path;
  return *path ? path : ".";
}

static int fail_errno(void) { return -errno; }

static void* nl_init(struct fuse_conn_info* conn, struct fuse_config* cfg) {
  (void)conn;
  /* Every read and write reaches the backing file at once, so several
   * handles always see one another's data. */
  cfg->direct_io = 1;
  cfg->attr_timeout = 0;
  cfg->entry_timeout = 0;
  cfg->negative_timeout = 0;
  cfg->use_ino = 1;
  return NULL;
}

static int nl_getattr(const char* path, struct stat* st, struct fuse_file_info* fi) {
  int r = fi ? fstat((int)fi->fh, st) : fstatat(backing_fd, rel(path), st, AT_SYMLINK_NOFOLLOW);
  return r == 0 ? 0 : fail_errno();
}

static int nl_readdir(const char* path, void* buf, fuse_fill_dir_t fill, off_t offset, struct fuse_file_info* fi,
                      enum fuse_readdir_flags flags) {
  (void)offset;
  (void)fi;
  (void)flags;
  int fd = openat(backing_fd, rel(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail_errno();
  DIR* d = fdopendir(fd);
  if (!d) {
    close(fd);
    return fail_errno();
  }
  struct dirent* e;
  while ((e = readdir(d)) != NULL) {
    if (fill(buf, e->d_name, NULL, 0, 0)) break;
  }
  closedir(d);
  return 0;
}

static int nl_open(const char* path, struct fuse_file_info* fi) {
  int fd = openat(backing_fd, rel(path), (fi->flags & ~O_NOFOLLOW) | O_CLOEXEC);
  if (fd < 0) return fail_errno();
  fi->fh = (uint64_t)fd;
  return 0;
}

static int nl_create(const char* path, mode_t mode, struct fuse_file_info* fi) {
  int fd = openat(backing_fd, rel(path), fi->flags | O_CREAT | O_CLOEXEC, mode);
  if (fd < 0) return fail_errno();
  fi->fh = (uint64_t)fd;
  return 0;
}

static int nl_read(const char* path, char* buf, size_t size, off_t off, struct fuse_file_info* fi) {
  (void)path;
  ssize_t n = pread((int)fi->fh, buf, size, off);
  return n < 0 ? fail_errno() : (int)n;
}

static int nl_write(const char* path, const char* buf, size_t size, off_t off, struct fuse_file_info* fi) {
  (void)path;
  ssize_t n = pwrite((int)fi->fh, buf, size, off);
  return n < 0 ? fail_errno() : (int)n;
}

static int nl_release(const char* path, struct fuse_file_info* fi) {
  (void)path;
  close((int)fi->fh);
  return 0;
}

static int nl_flush(const char* path, struct fuse_file_info* fi) {
  (void)path;
  (void)fi;
  return 0;
}

static int nl_fsync(const char* path, int datasync, struct fuse_file_info* fi) {
  (void)path;
  int r = datasync ? fdatasync((int)fi->fh) : fsync((int)fi->fh);
  return r == 0 ? 0 : fail_errno();
}

static int nl_truncate(const char* path, off_t size, struct fuse_file_info* fi) {
  int r;
  if (fi) {
    r = ftruncate((int)fi->fh, size);
  } else {
    int fd = openat(backing_fd, rel(path), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return fail_errno();
    r = ftruncate(fd, size);
    close(fd);
  }
  return r == 0 ? 0 : fail_errno();
}

static int nl_unlink(const char* path) { return unlinkat(backing_fd, rel(path), 0) == 0 ? 0 : fail_errno(); }

static int nl_mkdir(const char* path, mode_t mode) {
  return mkdirat(backing_fd, rel(path), mode) == 0 ? 0 : fail_errno();
}

static int nl_rmdir(const char* path) { return unlinkat(backing_fd, rel(path), AT_REMOVEDIR) == 0 ? 0 : fail_errno(); }

static int nl_rename(const char* from, const char* to, unsigned int flags) {
  if (flags) return -EINVAL;
  return renameat(backing_fd, rel(from), backing_fd, rel(to)) == 0 ? 0 : fail_errno();
}

static int nl_chmod(const char* path, mode_t mode, struct fuse_file_info* fi) {
  int r = fi ? fchmod((int)fi->fh, mode) : fchmodat(backing_fd, rel(path), mode, 0);
  return r == 0 ? 0 : fail_errno();
}

static int nl_chown(const char* path, uid_t uid, gid_t gid, struct fuse_file_info* fi) {
  int r = fi ? fchown((int)fi->fh, uid, gid) : fchownat(backing_fd, rel(path), uid, gid, AT_SYMLINK_NOFOLLOW);
  return r == 0 ? 0 : fail_errno();
}

static int nl_utimens(const char* path, const struct timespec tv[2], struct fuse_file_info* fi) {
  int r = fi ? futimens((int)fi->fh, tv) : utimensat(backing_fd, rel(path), tv, AT_SYMLINK_NOFOLLOW);
  return r == 0 ? 0 : fail_errno();
}

static int nl_statfs(const char* path, struct statvfs* st) {
  (void)path;
  return fstatvfs(backing_fd, st) == 0 ? 0 : fail_errno();
}

/* The point of this file system: no locks of any kind. */
static int nl_lock(const char* path, struct fuse_file_info* fi, int cmd, struct flock* fl) {
  (void)path;
  (void)fi;
  (void)cmd;
  (void)fl;
  return -ENOLCK;
}

static int nl_flock(const char* path, struct fuse_file_info* fi, int op) {
  (void)path;
  (void)fi;
  (void)op;
  return -ENOLCK;
}

static const struct fuse_operations ops = {
    .getattr = nl_getattr,
    .mkdir = nl_mkdir,
    .unlink = nl_unlink,
    .rmdir = nl_rmdir,
    .rename = nl_rename,
    .chmod = nl_chmod,
    .chown = nl_chown,
    .truncate = nl_truncate,
    .open = nl_open,
    .read = nl_read,
    .write = nl_write,
    .statfs = nl_statfs,
    .flush = nl_flush,
    .release = nl_release,
    .fsync = nl_fsync,
    .readdir = nl_readdir,
    .init = nl_init,
    .create = nl_create,
    .lock = nl_lock,
    .utimens = nl_utimens,
    .flock = nl_flock,
};

int main(int argc, char* argv[]) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s <backing-dir> <mountpoint> [fuse options]\n", argv[0]);
    return 2;
  }
  backing_fd = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (backing_fd < 0) {
    perror(argv[1]);
    return 2;
  }
  umask(0);
  /* fuse_main sees: program, mountpoint, then the options. */
  argv[1] = argv[0];
  return fuse_main(argc - 1, argv + 1, &ops, NULL);
}
