// The node descriptor table: which descriptor numbers are nodes, told by the file each refers
// to rather than by the number alone.
#include "libc/real_calls.h"
#include "libc/node_files.h"
#include "driver/model.h"

#include <cerrno>
#include <memory>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace pademu {
namespace detail {
namespace {

bool identify(int fd, dev_t& device, ino_t& inode) {
#if defined(__x86_64__) || defined(__aarch64__)
    // The plain fstat call, where the kernel's record is the C library's: the C library's own
    // goes through fstatat with an empty path, which costs a path lookup on every node call.
    struct stat st {};
    // The C library's syscall itself, past the emulator's (a static program has only that).
    const long got = real().syscall != nullptr
                         ? real().syscall(SYS_fstat, fd, reinterpret_cast<long>(&st), 0, 0, 0, 0)
                         : syscall(SYS_fstat, fd, &st);
    if (got != 0) {
        return false;
    }
#else
    struct stat64 st {};
    if (real().fstat64(fd, &st) != 0) {
        return false;
    }
#endif
    device = st.st_dev;
    inode = st.st_ino;
    return true;
}

} // namespace

int make_node_file(node where, node_access access, int flags) {
    // Each open gets a file of its own, so no other descriptor of the process can look like it;
    // a descriptor copied from it refers to the same file, so it is the same node.
    const unsigned cloexec = (flags & O_CLOEXEC) != 0 ? MFD_CLOEXEC : 0;
    int fd = memfd_create(node_file_name(where, access).c_str(), cloexec);
    if (fd < 0 && errno == ENOSYS) { // a kernel without memfd: an unnamed file in /tmp
        fd = real().open("/tmp", O_TMPFILE | O_RDWR | (flags & O_CLOEXEC), 0600);
    }
    // The open's status flags live in the file, where F_GETFL reads them and F_SETFL changes
    // them, as on the device; an O_PATH open keeps none.
    const int status = flags & (O_NONBLOCK | O_APPEND);
    if (fd >= 0 && status != 0 && !access.path_only) {
        real().fcntl(fd, F_SETFL, status);
    }
    return fd;
}

bool may_be_node(const driver& d, int fd) {
    if (g_node_descriptors.load(std::memory_order_relaxed) == 0 || fd < 0) {
        return false;
    }
    const node_flag_table* t = d.flags.load(std::memory_order_acquire);
    return t != nullptr && static_cast<size_t>(fd) < t->size &&
           t->may_be_node[fd].load(std::memory_order_acquire);
}

void add_slot(driver& d, int fd, node where, node_access access) {
    const size_t index = static_cast<size_t>(fd);
    if (index >= d.slots.size()) {
        // Twice as large for opens that count up; for one far number (fcntl(F_DUPFD, 500000))
        // no more than a page of entries past it.
        const size_t page = 512;
        const size_t size =
            index < 2 * d.slots.size() ? 2 * d.slots.size() : (index + page) / page * page;
        d.slots.resize(size);
        auto table = std::make_unique<node_flag_table>(size);
        if (const node_flag_table* old = d.flags.load(std::memory_order_relaxed)) {
            for (size_t i = 0; i < old->size; ++i) {
                table->may_be_node[i].store(old->may_be_node[i].load(std::memory_order_relaxed),
                                            std::memory_order_relaxed);
            }
        }
        d.flags.store(table.get(), std::memory_order_release);
        d.flag_tables.push_back(std::move(table));
    }
    node_slot& s = d.slots[index];
    if (!s.used) {
        g_node_descriptors.fetch_add(1);
    }
    s.used = identify(fd, s.device, s.inode);
    s.where = where;
    s.access = access;
    if (!s.used) {
        g_node_descriptors.fetch_sub(1);
    }
    d.flags.load(std::memory_order_relaxed)
        ->may_be_node[index]
        .store(s.used, std::memory_order_release);
}

void drop_slot(driver& d, int fd) {
    if (fd >= 0 && static_cast<size_t>(fd) < d.slots.size() && d.slots[fd].used) {
        d.slots[fd].used = false;
        d.flags.load(std::memory_order_relaxed)
            ->may_be_node[fd]
            .store(false, std::memory_order_release);
        g_node_descriptors.fetch_sub(1);
    }
}

node_slot* verified_slot(driver& d, int fd) {
    if (fd < 0 || static_cast<size_t>(fd) >= d.slots.size() || !d.slots[fd].used) {
        return nullptr;
    }
    node_slot& s = d.slots[fd];
    dev_t device;
    ino_t inode;
    // Closed behind the emulator's back (a raw close, close_range, the C library's own close,
    // dup2 over it) and perhaps reused for a file of the program's.
    if (!identify(fd, device, inode) || device != s.device || inode != s.inode) {
        drop_slot(d, fd);
        return nullptr;
    }
    return &s;
}

void copy_slot(driver& d, int from, int to) {
    if (from == to) {
        return;
    }
    node_slot* source = verified_slot(d, from);
    if (source == nullptr) {
        drop_slot(d, to); // whatever `to` was, the program's own file is there now
        return;
    }
    const node where = source->where;
    add_slot(d, to, where, source->access);
}

} // namespace detail
} // namespace pademu
