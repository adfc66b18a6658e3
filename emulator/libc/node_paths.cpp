// Which paths name a node: the kernel itself resolves the folder part (from a directory
// descriptor or the working folder, through `.`, `..`, repeated slashes and links), and it
// must be the host's /dev; the last name must be one of the driver's nodes.
#include "libc/boundary.h"
#include "libc/real_calls.h"

#include "ps2pad_driver.h"

#include <cstring>
#include <string>
#include <sys/stat.h>

namespace pademu {
namespace detail {
namespace {

struct node_name_entry {
    const char* path;
    node where;
    unsigned minor; // of the device number (k_node_major)
};

// In the order of `node`. The pad nodes' minors are the two digits of their names, port then
// slot, in hexadecimal.
const node_name_entry k_node_paths[] = {
    {PAD_STATUS_DEVICE, node::status, 0xff},
    {PAD_PORT0_DEVICE, node::pad0, 0x00},
    {PAD_PORT1_DEVICE, node::pad1, 0x10},
};

const char k_dev[] = "/dev/";

// The node whose name is the last part of a path, if any: cheap enough for every open.
const node_name_entry* by_last_name(const char* name) {
    for (const node_name_entry& e : k_node_paths) {
        if (strcmp(name, e.path + sizeof k_dev - 1) == 0) {
            return &e;
        }
    }
    return nullptr;
}

bool same_file(const struct stat64& a, const struct stat64& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

const char* node_path(node where) {
    return k_node_paths[static_cast<int>(where)].path;
}

unsigned node_minor(node where) {
    return k_node_paths[static_cast<int>(where)].minor;
}

bool node_for_path(int dirfd, const char* path, node& where) {
    if (path == nullptr) {
        return false;
    }
    const char* slash = strrchr(path, '/');
    const node_name_entry* e = by_last_name(slash != nullptr ? slash + 1 : path);
    if (e == nullptr) {
        return false;
    }
    where = e->where;
    if (strncmp(path, k_dev, sizeof k_dev - 1) == 0 && slash == path + sizeof k_dev - 2) {
        return true; // the plain spelling, without asking the kernel
    }
    const std::string folder = slash == nullptr ? "." : std::string(path, slash - path + 1);
    struct stat64 dev {};
    struct stat64 named {};
    return real().stat64("/dev", &dev) == 0 &&
           real().fstatat64(dirfd, folder.c_str(), &named, 0) == 0 && S_ISDIR(named.st_mode) &&
           same_file(dev, named);
}

} // namespace detail
} // namespace pademu
