// Names of the nodes' own files, and the adoption of node descriptors inherited across exec.
#include "libc/node_files.h"

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <limits.h>
#include <unistd.h>

namespace pademu {
namespace detail {
namespace {

const char k_prefix[] = "pademu-node ";
const node k_nodes[] = {node::status, node::pad0, node::pad1};

struct access_word {
    const char* word;
    node_access access;
};

const access_word k_access_words[] = {
    {"r", {false, true, false}},     {"w", {false, false, true}},    {"rw", {false, true, true}},
    {"none", {false, false, false}}, {"path", {true, false, false}},
};

bool same(const node_access& a, const node_access& b) {
    return a.path_only == b.path_only && a.readable == b.readable && a.writable == b.writable;
}

} // namespace

std::string node_file_name(node where, node_access access) {
    std::string name = std::string(k_prefix) + node_name(where) + " ";
    for (const access_word& w : k_access_words) {
        if (same(w.access, access)) {
            return name + w.word;
        }
    }
    return name + "none";
}

std::optional<node_open> node_of_file_link(const std::string& link) {
    const std::string memfd = std::string("/memfd:") + k_prefix;
    const std::string deleted = " (deleted)";
    if (link.compare(0, memfd.size(), memfd) != 0 || link.size() < memfd.size() + deleted.size() ||
        link.compare(link.size() - deleted.size(), deleted.size(), deleted) != 0) {
        return std::nullopt;
    }
    const std::string rest = link.substr(memfd.size(), link.size() - memfd.size() - deleted.size());
    for (node where : k_nodes) {
        for (const access_word& w : k_access_words) {
            if (rest == std::string(node_name(where)) + " " + w.word) {
                return node_open{where, w.access};
            }
        }
    }
    return std::nullopt;
}

namespace {

// At the start of every program the emulator is in: the nodes it was handed across exec.
// Only a memfd can carry the name; a kernel without memfd gets unnamed files, which are not
// found again.
__attribute__((constructor)) void adopt_inherited_nodes() {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        return;
    }
    const int own = dirfd(dir);
    while (dirent* e = readdir(dir)) {
        char* end = nullptr;
        const long fd = strtol(e->d_name, &end, 10);
        if (e->d_name[0] == '.' || *end != '\0' || fd == own) {
            continue;
        }
        char link[PATH_MAX];
        const std::string entry = std::string("/proc/self/fd/") + e->d_name;
        const ssize_t n = readlink(entry.c_str(), link, sizeof link - 1);
        if (n <= 0) {
            continue;
        }
        if (std::optional<node_open> found =
                node_of_file_link(std::string(link, static_cast<size_t>(n)))) {
            adopt_node(static_cast<int>(fd), found->where, found->access);
        }
    }
    closedir(dir);
}

} // namespace

} // namespace detail
} // namespace pademu
