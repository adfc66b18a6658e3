// The driver's node calls: opening a node, and the reads, requests and closes on its
// descriptors, each recorded in the log.
#include "driver/clock.h"
#include "driver/log.h"
#include "driver/model.h"
#include "driver/node_calls.h"
#include "driver/requests.h"
#include "libc/program_memory.h"
#include "libc/real_calls.h"
#include "libc/signals.h"
#include "scenario/clock.h"

#include "ps2pad_driver.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstring>
#include <utility>
#include <fcntl.h>
#include <unistd.h>

namespace pademu {
namespace detail {
namespace {

// Whether a source set with set_answer_source answers the call itself (into `out`), so that
// the model neither sees nor answers it.
bool ask_source(driver& d, int fd, const request& r, answer& out) REQUIRES(d.mu) {
    return d.source && d.source(fd, r, out);
}

// Writes a source's answer word into the request's record: the answer field of an info
// query, the int of an int request.
void put_answer_word(uint32_t code, uint8_t* buf, int32_t word) {
    if (!(PADREQ_CODE_DIR(code) & PADREQ_DIR_READ)) {
        return; // a command: nothing comes back
    }
    const size_t size = PADREQ_CODE_SIZE(code);
    if (size == sizeof(pad_info_query)) {
        memcpy(buf + offsetof(pad_info_query, answer), &word, sizeof word);
    } else if (size >= sizeof word) {
        memcpy(buf, &word, sizeof word);
    }
}

bool keeps_requests(const driver& d) REQUIRES(d.mu) {
    return d.logging || d.log_on;
}

// Keeps the call for the API's log and queues its line for the log file, which flush_log
// writes once the driver's lock is let go.
void record(driver& d, request&& r) REQUIRES(d.mu) {
    if (r.where != node::status && (r.what == call::read || r.what == call::ioctl)) {
        ++d.ports[static_cast<int>(r.where) - 1].requests;
        d.request_seen.notify_all();
    }
    if (d.log_on) {
        d.log_pending += std::to_string(ms_since_start()) + " " + describe(r) + "\n";
    }
    if (d.logging) {
        d.entries.push_back(std::move(r));
    }
}

// Runs `call` with the driver locked when `fd` is an open node descriptor (its slot says which
// node, and what its open allows), then, with the lock let go, writes its log line; errno is
// the call's. Signals that come meanwhile reach the program as it returns.
template <typename F>
auto on_node(int fd, F call) -> std::optional<decltype(call(std::declval<const node_slot&>()))> {
    driver& d = the_driver();
    if (!may_be_node(d, fd)) {
        return std::nullopt;
    }
    node_call_scope scope;
    std::optional<decltype(call(std::declval<const node_slot&>()))> result;
    bool logs = false;
    {
        driver_lock lock(d.mu);
        const node_slot* slot = verified_slot(d, fd);
        if (slot == nullptr) {
            return std::nullopt;
        }
        result = call(*slot);
        logs = d.log_on;
    }
    if (logs) {
        const int error = errno;
        flush_log();
        errno = error;
    }
    return result;
}

} // namespace

namespace {

// O_PATH: the kernel makes the descriptor from the device file alone, without the driver.
int open_path_locked(driver& d, node where, int flags) REQUIRES(d.mu) {
    const int error = d.absent[static_cast<int>(where)] ? ENOENT
                      : (flags & O_DIRECTORY) != 0      ? ENOTDIR
                                                        : 0;
    int fd = error == 0 ? make_node_file(where, access_of_open(flags), flags) : -1;
    if (error != 0) {
        errno = error;
    } else if (fd >= 0) {
        add_slot(d, fd, where, access_of_open(flags));
    }
    return fd;
}

int open_locked(driver& d, node where, int flags) REQUIRES(d.mu) {
    if (access_of_open(flags).path_only) {
        return open_path_locked(d, where, flags);
    }
    request r{where, call::open, static_cast<uint32_t>(flags), 0, {}, {}, -1, 0};
    int fd = -1;
    answer given;
    if (ask_source(d, -1, r, given) && given.error != 0) {
        r.error = given.error;
    } else if (d.absent[static_cast<int>(where)]) {
        r.error = ENOENT;
    } else if ((flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL)) {
        r.error = EEXIST; // the node is there
    } else if ((flags & O_DIRECTORY) != 0) {
        r.error = ENOTDIR; // a character device
    } else {
        // A real descriptor, so its number is the kernel's, the process's limit holds and close
        // really closes it.
        fd = make_node_file(where, access_of_open(flags), flags);
        if (fd < 0) {
            r.error = errno;
        } else {
            add_slot(d, fd, where, access_of_open(flags));
        }
    }
    r.result = fd;
    int error = r.error;
    record(d, std::move(r));
    if (fd < 0) {
        errno = error;
    }
    return fd;
}

} // namespace

int open_node(node where, int flags) {
    driver& d = the_driver();
    int fd = -1;
    bool logs = false;
    node_call_scope scope;
    {
        driver_lock lock(d.mu);
        fd = open_locked(d, where, flags);
        logs = d.log_on;
    }
    if (logs) {
        const int error = errno;
        flush_log();
        errno = error;
    }
    return fd;
}

namespace {

ssize_t read_locked(driver& d, node where, int fd, void* buf, size_t count) REQUIRES(d.mu) {
    note_node_call_locked(d, where); // may start the scenario clock
    request r{where, call::read, static_cast<uint32_t>(count), 0, {}, {}, -1, 0};
    // No allocation unless a read is queued or the request is kept, so that a program's
    // polling loop can be checked for allocations of its own.
    uint8_t record_bytes[PAD_DATA_FRAME_BYTES] = {0};
    std::vector<uint8_t> queued;
    const uint8_t* data = record_bytes;
    size_t available = 0;
    int index = static_cast<int>(where);
    read_limit& limit = d.limits[index];
    answer given;
    const bool from_source = ask_source(d, fd, r, given);
    if (from_source) {
        r.error = given.error;
        if (r.error == 0) {
            data = given.bytes.data();
            available = given.bytes.size();
        }
    } else if (d.removed[index]) {
        r.error = ENODEV;
    } else if (limit.active && limit.error != 0) {
        r.error = limit.error;
    } else if (take_queued_read(d, where, queued)) {
        data = queued.data();
        available = queued.size();
        if (where != node::status) {
            ++d.ports[index - 1].reads;
        }
    } else if (where == node::status) {
        for (int port = 0; port < 2; ++port) {
            const port_model& p = d.ports[port];
            record_bytes[4 * port + 0] = static_cast<uint8_t>(port_state_now(p));
            record_bytes[4 * port + 1] = static_cast<uint8_t>(
                p.request_pending > 0 || p.hung ? PAD_REQUEST_BUSY : p.request_result);
            record_bytes[4 * port + 3] = id_byte(p);
        }
        available = PAD_STATUS_READ_BYTES;
    } else {
        port_model& p = d.ports[index - 1];
        ++p.reads;
        if (p.connected) {
            fill_frame(p, record_bytes);
            available = PAD_DATA_FRAME_BYTES;
        }
    }
    if (r.error == 0) {
        if (!from_source && limit.active && limit.max_bytes >= 0 &&
            available > static_cast<size_t>(limit.max_bytes)) {
            available = static_cast<size_t>(limit.max_bytes);
        }
        size_t n = count < available ? count : available;
        // An empty record or buffer may have no address at all.
        if (n > 0 && !copy_to_program(buf, data, n)) {
            r.error = EFAULT;
        } else {
            if (keeps_requests(d)) {
                r.out.assign(data, data + n);
            }
            r.result = static_cast<long>(n);
        }
    }
    if (!from_source && limit.active && limit.times > 0 && --limit.times == 0) {
        limit = read_limit();
    }
    long result = r.result;
    int error = r.error;
    record(d, std::move(r));
    if (result < 0) {
        errno = error;
    }
    return result;
}

// The kernel refuses a read on an open without read access before the driver sees it.
bool refused_read(const node_slot& slot) {
    if (!slot.access.readable) {
        errno = EBADF;
        return true;
    }
    return false;
}

} // namespace

std::optional<ssize_t> read_node(int fd, void* buf, size_t count) {
    driver& d = the_driver();
    return on_node(fd, [&](const node_slot& slot) NO_THREAD_SAFETY_ANALYSIS -> ssize_t {
        return refused_read(slot) ? -1 : read_locked(d, slot.where, fd, buf, count);
    });
}

std::optional<ssize_t> readv_node(int fd, const iovec* parts, int count) {
    driver& d = the_driver();
    return on_node(fd, [&](const node_slot& slot) NO_THREAD_SAFETY_ANALYSIS -> ssize_t {
        // The list is taken in whole first, one entry at a time through the kernel's check.
        if (count < 0 || count > IOV_MAX) {
            errno = EINVAL;
            return -1;
        }
        size_t total = 0;
        for (int i = 0; i < count; ++i) {
            iovec part{};
            if (!copy_from_program(&part, &parts[i], sizeof part)) {
                errno = EFAULT;
                return -1;
            }
            if (part.iov_len > static_cast<size_t>(SSIZE_MAX) - total) {
                errno = EINVAL;
                return -1;
            }
            total += part.iov_len;
        }
        if (refused_read(slot)) {
            return -1;
        }
        ssize_t done = 0;
        for (int i = 0; i < count && static_cast<size_t>(done) < total; ++i) {
            iovec part{};
            if (!copy_from_program(&part, &parts[i], sizeof part)) {
                errno = EFAULT;
                return done > 0 ? done : -1;
            }
            const ssize_t n = read_locked(d, slot.where, fd, part.iov_base, part.iov_len);
            if (n < 0) {
                return done > 0 ? done : -1;
            }
            done += n;
            if (static_cast<size_t>(n) != part.iov_len) {
                break;
            }
        }
        return done;
    });
}

namespace {

// The request's row when `where` answers it; a code the driver does not know, or one for the
// other kind of node, is none.
const request_row* row_on(node where, uint32_t code) {
    const request_row* row = find_request_row(code);
    if (row == nullptr || row->request.status_node != (where == node::status)) {
        return nullptr;
    }
    return row;
}

int answer_request(driver& d, node where, uint32_t code, uint8_t* buf) REQUIRES(d.mu) {
    const request_row* row = row_on(where, code);
    if (row == nullptr) {
        return ENOTTY;
    }
    request_call call{d, where, code, buf, std::nullopt};
    int32_t queued = 0;
    if (take_queued(d, where, code, queued)) {
        call.queued = queued;
    }
    if (row->needs_pad && !d.ports[static_cast<int>(where) - 1].connected) {
        return EIO;
    }
    return row->answer(call);
}

int ioctl_locked(driver& d, node where, int fd, unsigned long request_code, void* arg)
    REQUIRES(d.mu) {
    note_node_call_locked(d, where); // may start the scenario clock
    // The kernel takes the code as 32 bits; size and direction come from the number itself,
    // in the MIPS layout.
    const uint32_t code = static_cast<uint32_t>(request_code);
    const uint32_t dir = PADREQ_CODE_DIR(code);
    const size_t size = (dir == PADREQ_DIR_NONE) ? 0 : PADREQ_CODE_SIZE(code);
    uint8_t buf[64] = {0};
    request r{where, call::ioctl, code, reinterpret_cast<uintptr_t>(arg), {}, {}, -1, 0};

    // The driver reads the record only for a request it knows that takes one in. The log and a
    // source see it when it can be read, and a record they cannot read changes no answer.
    const bool takes_record = size > 0 && (dir & PADREQ_DIR_WRITE) && row_on(where, code);
    const bool shown = size > 0 && (keeps_requests(d) || d.source);
    bool read_in = false;
    if (size > sizeof buf || PADREQ_CODE_TYPE(code) != PADREQ_TYPE) {
        r.error = ENOTTY;
    } else if ((takes_record || shown) && !(read_in = copy_from_program(buf, arg, size)) &&
               takes_record) {
        r.error = EFAULT;
    } else {
        if (!read_in) {
            memset(buf, 0, sizeof buf); // a copy that failed half way leaves nothing behind
        }
        if (read_in && keeps_requests(d)) {
            r.in.assign(buf, buf + size);
        }
        int index = static_cast<int>(where);
        answer given;
        if (ask_source(d, fd, r, given)) {
            r.error = given.error;
            if (r.error == 0) {
                put_answer_word(code, buf, given.word);
            }
        } else if (d.removed[index]) {
            r.error = ENODEV;
        } else if (int fault = take_fault(d, where, code)) {
            r.error = fault;
        } else {
            r.error = answer_request(d, where, code, buf);
        }
        const bool answers = size > 0 && (dir & PADREQ_DIR_READ);
        if (answers && r.error == 0 && !copy_to_program(arg, buf, size)) {
            r.error = EFAULT;
        }
        if (answers && keeps_requests(d)) {
            // The record as the program has it after the call: unchanged when it failed.
            if (r.error == 0) {
                r.out.assign(buf, buf + size);
            } else {
                r.out = r.in;
            }
        }
    }
    r.result = r.error == 0 ? 0 : -1;
    int error = r.error;
    record(d, std::move(r));
    if (error != 0) {
        errno = error;
        return -1;
    }
    return 0;
}

} // namespace

std::optional<int> ioctl_node(int fd, unsigned long request_code, void* arg) {
    driver& d = the_driver();
    return on_node(fd, [&](const node_slot& slot) NO_THREAD_SAFETY_ANALYSIS {
        if (slot.access.path_only) {
            errno = EBADF;
            return -1;
        }
        return ioctl_locked(d, slot.where, fd, request_code, arg);
    });
}

namespace {

int close_locked(driver& d, node where, bool path_only, int fd) REQUIRES(d.mu) {
    drop_slot(d, fd);
    int result = real().close(fd);
    int error = errno;
    if (!path_only) { // an O_PATH descriptor was never the driver's
        record(d, request{where, call::close, 0, 0, {}, {}, result, result < 0 ? error : 0});
    }
    errno = error;
    return result;
}

} // namespace

std::optional<int> close_node(int fd) {
    driver& d = the_driver();
    return on_node(fd, [&](const node_slot& slot) NO_THREAD_SAFETY_ANALYSIS {
        return close_locked(d, slot.where, slot.access.path_only, fd);
    });
}

bool wait_for_requests(int port, int count, int timeout_ms) {
    driver& d = the_driver();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    driver_lock lock(d.mu);
    const uint64_t target = d.ports[port & 1].requests + static_cast<uint64_t>(count);
    while (d.ports[port & 1].requests < target) {
        if (!lock.wait_until(d.request_seen, deadline)) {
            return d.ports[port & 1].requests >= target;
        }
    }
    return true;
}

node_access access_of_open(int flags) {
    node_access a;
    a.path_only = (flags & O_PATH) != 0;
    // The access mode counts up from read-only; 3 is neither, for requests only.
    const int mode = (flags & O_ACCMODE) + 1;
    a.readable = !a.path_only && (mode & 1) != 0;
    a.writable = !a.path_only && (mode & 2) != 0;
    return a;
}

int access_mode(node_access access) {
    // The inverse of access_of_open: the mode counts up from read-only.
    return ((access.readable ? 1 : 0) + (access.writable ? 2 : 0) - 1) & O_ACCMODE;
}

bool is_node(int fd) {
    return node_of(fd).has_value();
}

std::optional<node_open> node_open_now(int fd) {
    driver& d = the_driver();
    if (!may_be_node(d, fd)) {
        return std::nullopt;
    }
    node_call_scope scope;
    driver_lock lock(d.mu);
    const node_slot* slot = verified_slot(d, fd);
    if (slot == nullptr) {
        return std::nullopt;
    }
    return node_open{slot->where, slot->access};
}

bool node_exists(node where) {
    driver& d = the_driver();
    node_call_scope scope;
    driver_lock lock(d.mu);
    return !d.absent[static_cast<int>(where)];
}

void adopt_node(int fd, node where, node_access access) {
    driver& d = the_driver();
    node_call_scope scope;
    driver_lock lock(d.mu);
    add_slot(d, fd, where, access);
}

void note_copy(int from, int to) {
    driver& d = the_driver();
    // Neither number a node: nothing to learn, and no lock to wait for.
    if (!may_be_node(d, from) && !may_be_node(d, to)) {
        return;
    }
    node_call_scope scope;
    driver_lock lock(d.mu);
    copy_slot(d, from, to);
}

} // namespace detail
} // namespace pademu
