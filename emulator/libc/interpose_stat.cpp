// The nodes as files, for the calls that look at a path or a descriptor without reading it:
// the stat family, access and realpath. A node is a character device file in /dev, root's,
// mode 0666 (crw-rw-rw-), device number 240:minor (node_paths.cpp), of size 0, with the
// folder's device and times and an inode number of its own. Dynamic programs only: a static
// one has no next definition to pass the other paths on to.
// Neither fortified nor large-file renaming may touch the definitions below: they must
// define the C library's own names.
#undef _FORTIFY_SOURCE
#undef _FILE_OFFSET_BITS

#include "libc/real_calls.h"
#include "libc/boundary.h"
#include "driver/node_calls.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

using pademu::node;
using pademu::detail::node_open;
using pademu::detail::real;

const mode_t k_node_mode = S_IFCHR | 0666;
const unsigned long k_first_inode = 0x70616400; // "pad", then the minor

unsigned long inode_of(node where) {
    return k_first_inode + pademu::detail::node_minor(where);
}

// The node a path names, if any.
std::optional<node> node_at(int dirfd, const char* path) {
    node where;
    if (!pademu::detail::node_for_path(dirfd, path, where)) {
        return std::nullopt;
    }
    return where;
}

bool empty_path(const char* path, int flags) {
    return (flags & AT_EMPTY_PATH) != 0 && path != nullptr && path[0] == '\0';
}

int fail(int error) {
    errno = error;
    return -1;
}

// The folder's record first, so that the kernel checks the program's buffer and gives the
// device and times; then the node's own fields.
template <typename Stat>
int node_stat(node where, Stat* st, int (*stat_folder)(const char*, Stat*)) {
    if (!pademu::detail::node_exists(where)) {
        return fail(ENOENT);
    }
    if (stat_folder("/dev", st) != 0) {
        return -1;
    }
    st->st_ino = inode_of(where);
    st->st_mode = k_node_mode;
    st->st_nlink = 1;
    st->st_uid = 0;
    st->st_gid = 0;
    st->st_rdev = makedev(pademu::detail::k_node_major, pademu::detail::node_minor(where));
    st->st_size = 0;
    st->st_blksize = 4096;
    st->st_blocks = 0;
    return 0;
}

int node_stat(node where, struct stat* st) {
    return node_stat(where, st, real().stat);
}

int node_stat(node where, struct stat64* st) {
    return node_stat(where, st, real().stat64);
}

template <typename Stat> std::optional<int> fstat_node(int fd, Stat* st) {
    if (std::optional<node_open> n = pademu::detail::node_of(fd)) {
        return node_stat(n->where, st);
    }
    return std::nullopt;
}

template <typename Stat>
std::optional<int> fstatat_node(int dirfd, const char* path, Stat* st, int flags) {
    if (empty_path(path, flags)) {
        return fstat_node(dirfd, st);
    }
    if (std::optional<node> where = node_at(dirfd, path)) {
        return node_stat(*where, st);
    }
    return std::nullopt;
}

int node_statx(node where, int flags, unsigned mask, struct statx* st) {
    if (!pademu::detail::node_exists(where)) {
        return fail(ENOENT);
    }
    if (real().statx(AT_FDCWD, "/dev", flags & ~AT_EMPTY_PATH, mask, st) != 0) {
        return -1;
    }
    st->stx_mask |= STATX_BASIC_STATS;
    st->stx_ino = inode_of(where);
    st->stx_mode = k_node_mode;
    st->stx_nlink = 1;
    st->stx_uid = 0;
    st->stx_gid = 0;
    st->stx_rdev_major = pademu::detail::k_node_major;
    st->stx_rdev_minor = pademu::detail::node_minor(where);
    st->stx_size = 0;
    st->stx_blksize = 4096;
    st->stx_blocks = 0;
    st->stx_attributes = 0;
    return 0;
}

// access and faccessat: everyone may read and write a node, nobody execute it.
int node_access(node where, int mode) {
    if ((mode & ~(R_OK | W_OK | X_OK)) != 0) {
        return fail(EINVAL);
    }
    if (!pademu::detail::node_exists(where)) {
        return fail(ENOENT);
    }
    return (mode & X_OK) != 0 ? fail(EACCES) : 0;
}

std::optional<int> faccessat_node(int dirfd, const char* path, int mode, int flags) {
    if (empty_path(path, flags)) {
        if (std::optional<node_open> n = pademu::detail::node_of(dirfd)) {
            return node_access(n->where, mode);
        }
        return std::nullopt;
    }
    if (std::optional<node> where = node_at(dirfd, path)) {
        return node_access(*where, mode);
    }
    return std::nullopt;
}

char* node_realpath(node where, char* resolved) {
    if (!pademu::detail::node_exists(where)) {
        errno = ENOENT;
        return nullptr;
    }
    const char* path = pademu::detail::node_path(where);
    return resolved == nullptr ? strdup(path) : strcpy(resolved, path);
}

} // namespace

extern "C" {

int stat(const char* path, struct stat* st) {
    if (std::optional<node> where = node_at(AT_FDCWD, path)) {
        return node_stat(*where, st);
    }
    return real().stat(path, st);
}

int stat64(const char* path, struct stat64* st) {
    if (std::optional<node> where = node_at(AT_FDCWD, path)) {
        return node_stat(*where, st);
    }
    return real().stat64(path, st);
}

// A node's device file is no link: lstat says what stat says.
int lstat(const char* path, struct stat* st) {
    if (std::optional<node> where = node_at(AT_FDCWD, path)) {
        return node_stat(*where, st);
    }
    return real().lstat(path, st);
}

int lstat64(const char* path, struct stat64* st) {
    if (std::optional<node> where = node_at(AT_FDCWD, path)) {
        return node_stat(*where, st);
    }
    return real().lstat64(path, st);
}

int fstat(int fd, struct stat* st) {
    if (std::optional<int> answered = fstat_node(fd, st)) {
        return *answered;
    }
    return real().fstat(fd, st);
}

int fstat64(int fd, struct stat64* st) {
    if (std::optional<int> answered = fstat_node(fd, st)) {
        return *answered;
    }
    return real().fstat64(fd, st);
}

int fstatat(int dirfd, const char* path, struct stat* st, int flags) {
    if (std::optional<int> answered = fstatat_node(dirfd, path, st, flags)) {
        return *answered;
    }
    return real().fstatat(dirfd, path, st, flags);
}

int fstatat64(int dirfd, const char* path, struct stat64* st, int flags) {
    if (std::optional<int> answered = fstatat_node(dirfd, path, st, flags)) {
        return *answered;
    }
    return real().fstatat64(dirfd, path, st, flags);
}

int statx(int dirfd, const char* path, int flags, unsigned mask, struct statx* st) {
    if (empty_path(path, flags)) {
        if (std::optional<node_open> n = pademu::detail::node_of(dirfd)) {
            return node_statx(n->where, flags, mask, st);
        }
    } else if (std::optional<node> where = node_at(dirfd, path)) {
        return node_statx(*where, flags, mask, st);
    }
    return real().statx(dirfd, path, flags, mask, st);
}

int access(const char* path, int mode) {
    if (std::optional<node> where = node_at(AT_FDCWD, path)) {
        return node_access(*where, mode);
    }
    return real().access(path, mode);
}

int faccessat(int dirfd, const char* path, int mode, int flags) {
    if (std::optional<int> answered = faccessat_node(dirfd, path, mode, flags)) {
        return *answered;
    }
    return real().faccessat(dirfd, path, mode, flags);
}

int eaccess(const char* path, int mode) {
    if (std::optional<node> where = node_at(AT_FDCWD, path)) {
        return node_access(*where, mode);
    }
    return real().eaccess(path, mode);
}

int euidaccess(const char* path, int mode) {
    return eaccess(path, mode);
}

char* realpath(const char* path, char* resolved) {
    if (std::optional<node> where = node_at(AT_FDCWD, path)) {
        return node_realpath(*where, resolved);
    }
    return real().realpath(path, resolved);
}

char* __realpath_chk(const char* path, char* resolved, size_t resolvedlen) {
    if (resolvedlen < PATH_MAX) {
        return real().realpath_chk(path, resolved, resolvedlen); // the C library's own abort
    }
    return realpath(path, resolved);
}

char* canonicalize_file_name(const char* path) {
    return realpath(path, nullptr);
}

} // extern "C"
