// The emulated ps2pad driver: its model, its request handling, and the C library calls
// that reach it. Only the three node paths are answered here; everything else is passed on.
#undef _FORTIFY_SOURCE
#undef _FILE_OFFSET_BITS

#include "pademu.h"
#include "pademu_internal.h"

#include "ps2pad_driver.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>
#ifdef PADEMU_RAW_SYSCALLS
#include <sys/syscall.h>
// The C library's exit for a failed buffer check, called by raw_read_chk. It does not return, so
// the read after that call happens only when the buffer is large enough.
extern "C" [[noreturn]] void __chk_fail(void);
#else
#include <dlfcn.h>
#endif

namespace pademu {
namespace {

const int k_nodes = 3;
const int k_max_descriptors = 64;

// What the model knows of one port. The defaults are a connected pad at rest: no button down, both
// sticks centred at 128 and no command running. plug_locked assigns a fresh one over the old, so a
// new field is reset on a plug unless it is carried over there.
struct port_model {
    bool connected = true;
    pad_profile profile;
    int32_t mode_offset = 0;
    bool locked = false;
    bool pressure_mode = false;
    uint16_t pressed = 0;
    std::array<uint8_t, 4> sticks{{128, 128, 128, 128}};
    std::array<uint8_t, 12> pressure{};
    uint8_t header[2] = {0xFF, 0xFF};
    int32_t align_count = 0;
    std::array<uint8_t, 32> align{};
    int32_t output_count = 0;
    std::array<uint8_t, 32> output{};
    int32_t request_result = PAD_REQUEST_COMPLETE;
    int request_pending = 0; // polls left that answer "running"
    int busy_pending = 0;    // port-state polls left that answer "busy"
    bool stalled = false;    // commands from now on run until released
    bool hung = false;       // the running command is one of those
    uint64_t reads = 0;
    uint64_t requests = 0; // reads and requests on the pad node
};

// An answer waiting for one request code on one node. Entries are used up in the order they were
// queued for that pair, and entries for other pairs do not hold them back.
struct queued_answer {
    node where;
    uint32_t code;
    int32_t value;
};

struct queued_read {
    node where;
    std::vector<uint8_t> bytes;
};

// An error to give instead of an answer. A code of 0 matches any request on the node; a positive
// times counts down to removal, while zero or a negative number lasts until the faults are
// cleared.
struct request_fault {
    node where;
    uint32_t code;
    int error;
    int times;
};

// What reads on a node are held to. A nonzero error replaces the read; otherwise a max_bytes of
// zero or more caps its length, and a negative one leaves it alone. A positive times is the number
// of reads it lasts.
struct read_limit {
    bool active = false;
    long max_bytes = -1;
    int error = 0;
    int times = -1;
};

struct open_descriptor {
    int fd;
    node where;
};

// The whole state behind the nodes, shared by the intercepted calls and the scripting functions.
// mu guards it: the helpers that take a driver& expect their caller to hold it, and as it is not
// recursive they must not call the public functions, which lock it themselves.
struct driver {
    std::mutex mu;
    std::condition_variable request_seen; // wakes wait_for_requests
    int32_t pad_count = 2;
    port_model ports[2];
    int request_polls = 3;
    int busy_polls = 1;
    std::deque<queued_answer> queued;
    std::deque<queued_read> queued_reads;
    bool absent[k_nodes] = {};
    bool removed[k_nodes] = {};
    std::vector<request_fault> faults;
    read_limit limits[k_nodes];
    bool logging = true;
    std::vector<request> entries;
    int log_fd = -1;
    // Entries 0 to descriptor_count - 1 are in use, in no particular order, since close_node fills
    // a gap with the last one.
    open_descriptor descriptors[k_max_descriptors];
    int descriptor_count = 0;
    answer_source source; // set_answer_source
};

// Never destroyed: scenario and control threads may still run while the process exits.
driver& the_driver() {
    static driver* d = new driver;
    return *d;
}

std::atomic<int> g_node_descriptors{0}; // fast path: no node open, nothing to look up

// Replaces the pad on a port. Buttons, sticks, a running command and a stall all go back to their
// defaults, but the two counters are carried over, because wait_for_requests compares one of them
// with a target taken earlier.
void plug_locked(port_model& p, const pad_profile& profile, int busy_polls) {
    uint64_t reads = p.reads;
    uint64_t requests = p.requests;
    p = port_model();
    p.reads = reads;
    p.requests = requests;
    p.profile = profile;
    p.connected = true;
    p.mode_offset = profile.mode_offset;
    p.busy_pending = busy_polls;
}

// Puts the model back to its starting state. The log descriptor and the table of open descriptors
// are left alone: a program may still hold node descriptors, and they must go on being recognised
// after a reset.
void reset_locked(driver& d) {
    d.pad_count = 2;
    d.request_polls = 3;
    d.busy_polls = 1;
    for (port_model& p : d.ports) {
        // No busy polls here, so after a reset the port reports ready at once, unlike after plug.
        plug_locked(p, dualshock2(), 0);
        p.reads = p.requests = 0;
    }
    // Emptied with their memory, so that a process that resets often stays flat.
    d.queued = {};
    d.queued_reads = {};
    for (int i = 0; i < k_nodes; ++i) {
        d.absent[i] = d.removed[i] = false;
        d.limits[i] = read_limit();
    }
    d.faults = {};
    d.logging = true;
    d.entries = {};
    d.source = nullptr;
}

// The answer source's say on a call; false: the model answers.
bool ask_source(driver& d, int fd, const request& r, answer& out) {
    // The source runs with the driver's mutex held, so it must not call back into functions that
    // take it, such as view or press. When it returns false, whatever it left in the answer is
    // ignored.
    return d.source && d.source(fd, r, out);
}

// Where an ioctl's record takes a source's answer word.
void put_answer_word(uint32_t code, uint8_t* buf, int32_t word) {
    if (!(PADREQ_CODE_DIR(code) & PADREQ_DIR_READ)) {
        return; // a command: nothing comes back
    }
    const size_t size = PADREQ_CODE_SIZE(code);
    if (size == sizeof(pad_info_query)) {
        // A mode or actuator query carries its selectors in the same record, so just the answer
        // field is overwritten and the selectors go back as they came.
        memcpy(buf + offsetof(pad_info_query, answer), &word, sizeof word);
    } else if (size >= sizeof word) {
        memcpy(buf, &word, sizeof word);
    }
}

struct driver_init {
    driver_init() { reset_locked(the_driver()); }
};

driver& model() {
    // The first caller runs the reset while the language holds other threads at this static, so no
    // mutex is needed for it. the_driver alone would hand out a model that has not been through
    // the reset.
    static driver_init init;
    return the_driver();
}

int mode_id(const port_model& p) {
    const std::vector<int32_t>& modes = p.profile.modes;
    // An offset outside the profile's table, which includes any offset into an empty table, counts
    // as identifier 0.
    if (p.mode_offset < 0 || p.mode_offset >= static_cast<int32_t>(modes.size())) {
        return 0;
    }
    return modes[p.mode_offset];
}

// Status byte 3: the mode identifier, then the frame length in half-words as a pad sends it.
uint8_t id_byte(const port_model& p) {
    if (!p.connected) {
        return 0;
    }
    int id = mode_id(p) & 0xF;
    // The low half is the frame length. For example, identifier 7 outside digital mode gives 0x73,
    // or 0x79 once pressure is on: 3 half-words hold buttons and sticks, and 6 more hold the 12
    // pressure bytes.
    int halfwords = id == JOYPAD_TYPE_DIGITAL_ID ? 1 : (p.pressure_mode ? 9 : 3);
    return static_cast<uint8_t>(id << 4 | halfwords);
}

int port_state_now(const port_model& p) {
    if (!p.connected) {
        return 0;
    }
    // Busy polls outrank ready. This only looks at the counter; the port-state request in
    // pad_ioctl is what counts it down, so reading the status node does not use up polls.
    return p.busy_pending > 0 ? 2 : 1;
}

void fill_frame(const port_model& p, uint8_t* frame) {
    memset(frame, 0, PAD_DATA_FRAME_BYTES);
    frame[0] = p.header[0];
    frame[1] = p.header[1];
    // Buttons are sent inverted, a 0 bit meaning held, with the high byte first. With pressed at
    // 0x4000 the two bytes are 0xBF and 0xFF; with nothing pressed both are 0xFF.
    frame[2] = static_cast<uint8_t>(~(p.pressed >> 8));
    frame[3] = static_cast<uint8_t>(~p.pressed);
    int id = mode_id(p);
    // In digital mode the bytes after the buttons stay zero from the memset, whatever the sticks
    // hold. Pressure bytes likewise appear only once pressure mode is on, though the model may
    // already have values for them.
    if (id != JOYPAD_TYPE_DIGITAL_ID) {
        memcpy(frame + 4, p.sticks.data(), 4);
        if (p.pressure_mode) {
            memcpy(frame + 8, p.pressure.data(), 12);
        }
    }
}

// Takes the oldest entry for this node and code. When there is none, value keeps what the caller
// put there, which ioctl_node relies on for the pad count.
bool take_queued(driver& d, node where, uint32_t code, int32_t& value) {
    for (auto it = d.queued.begin(); it != d.queued.end(); ++it) {
        if (it->where == where && it->code == code) {
            value = it->value;
            d.queued.erase(it);
            return true;
        }
    }
    return false;
}

bool take_queued_read(driver& d, node where, std::vector<uint8_t>& bytes) {
    for (auto it = d.queued_reads.begin(); it != d.queued_reads.end(); ++it) {
        if (it->where == where) {
            // The bytes are moved out before the entry is erased, since the erase ends the
            // iterator's use.
            bytes = std::move(it->bytes);
            d.queued_reads.erase(it);
            return true;
        }
    }
    return false;
}

// The first matching entry in the order added wins, so a general fault with code 0 hides a
// specific one added after it. With times at 2, the first match lowers it to 1 and the second
// removes the entry while still returning its error.
int take_fault(driver& d, node where, uint32_t code) {
    for (auto it = d.faults.begin(); it != d.faults.end(); ++it) {
        if (it->where == where && (it->code == 0 || it->code == code)) {
            int error = it->error;
            if (it->times > 0 && --it->times == 0) {
                d.faults.erase(it);
            }
            return error;
        }
    }
    return 0;
}

// Callers ask this before copying request bytes into vectors, so that with logging off and no log
// file the copies, and their allocations, are skipped.
bool keeps_requests(const driver& d) {
    return d.logging || d.log_fd >= 0;
}

// Ends a request: counts it, wakes waiters, writes it to the log file and stores it. Failed
// requests count as well. The entry is moved from, and the write may change errno, so callers copy
// the result and error first and set errno afterwards.
void record(driver& d, request&& r) {
    if (r.where != node::status && (r.what == call::read || r.what == call::ioctl)) {
        // Pad nodes are numbered from 1, after the status node, while ports start at 0.
        ++d.ports[static_cast<int>(r.where) - 1].requests;
        d.request_seen.notify_all();
    }
    if (d.log_fd >= 0) {
        std::string line = describe(r) + "\n";
        ssize_t ignored = ::write(d.log_fd, line.data(), line.size());
        (void)ignored;
    }
    if (d.logging) {
        d.entries.push_back(std::move(r));
    }
}

// A command starts a request: "running" for a while, then its result.
int start_command(driver& d, port_model& p, int32_t result) {
    // A refused command leaves the running one untouched; callers change the mode, pressure or
    // actuators only after a 0 from here.
    if (p.request_pending > 0 || p.hung) {
        return EBUSY;
    }
    // The stall is sampled as the command starts, so turning it on later does not hang a command
    // already running.
    p.hung = p.stalled;
    p.request_result = result;
    // With the default of 3, the next three request-state polls say running and the fourth gives
    // the result. With 0, the first poll gives it.
    p.request_pending = d.request_polls;
    p.busy_pending = d.busy_polls;
    return 0;
}

// Answers one request on a pad node. Returns 0 or an errno; `buf` holds the argument record.
int pad_ioctl(driver& d, node where, uint32_t code, uint8_t* buf) {
    port_model& p = d.ports[static_cast<int>(where) - 1];
    int32_t queued = 0;
    // Taken before the connected test below, so a queued answer is used up even when an unplugged
    // pad then answers EIO.
    bool has_queued = take_queued(d, where, code, queued);
    int32_t word = 0;

    switch (code) {
    case PADREQ_REQUEST_STATE:
        // A queued answer does not count as a poll here: request_pending stays as it was and the
        // countdown resumes once the queue is empty.
        if (has_queued) {
            word = queued;
        } else if (p.hung) {
            // A hung command does not count down either, so after the stall is released it still
            // runs through its remaining polls before giving the result.
            word = PAD_REQUEST_BUSY;
        } else if (p.request_pending > 0) {
            --p.request_pending;
            word = PAD_REQUEST_BUSY;
        } else {
            word = p.request_result;
        }
        memcpy(buf, &word, 4);
        return 0;
    case PADREQ_PORT_STATE:
        // The state is taken before the countdown, so with one busy poll left this call says 2 and
        // the next says 1. The poll is spent even when a queued answer then replaces the word.
        word = port_state_now(p);
        if (p.busy_pending > 0) {
            --p.busy_pending;
        }
        if (has_queued) {
            word = queued;
        }
        memcpy(buf, &word, 4);
        return 0;
    default:
        break;
    }

    // The two state requests above work without a pad, so a program can learn that the port is
    // empty; the requests from here on need one and get EIO.
    if (!p.connected) {
        return EIO;
    }

    pad_info_query query;
    switch (code) {
    case PADREQ_PRESSURE_INFO:
        word = has_queued ? queued : (p.profile.pressure_supported ? 1 : 0);
        memcpy(buf, &word, 4);
        return 0;
    case PADREQ_MODE_INFO:
    case PADREQ_ACTUATOR_INFO:
        // The caller's selectors are read first, because they choose the answer and are copied
        // back beside it.
        memcpy(&query, buf, sizeof query);
        if (has_queued) {
            query.answer = queued;
        } else if (code == PADREQ_MODE_INFO) {
            const int32_t count = static_cast<int32_t>(p.profile.modes.size());
            if (query.first == 1 || query.first == 2) {
                query.answer = mode_id(p); // current identifier, plain and extended
            } else if (query.first == PAD_MODE_INFO_CURRENT_OFFSET) {
                query.answer = p.mode_offset;
            } else if (query.first == PAD_MODE_INFO_TABLE && query.second == -1) {
                query.answer = count;
            } else if (query.first == PAD_MODE_INFO_TABLE && query.second >= 0 &&
                       query.second < count) {
                query.answer = p.profile.modes[query.second];
            } else {
                return EINVAL;
            }
        } else {
            const auto& acts = p.profile.actuators;
            const int32_t count = static_cast<int32_t>(acts.size());
            // First -1 asks how many actuators there are; otherwise first picks an actuator and
            // second one of its 4 bytes, with second -1 asking for that 4. On a pad with two
            // actuators, first 1 and second 3 gives the last byte of the second, and first 2 is
            // EINVAL.
            if (query.first == -1) {
                query.answer = count;
            } else if (query.first < 0 || query.first >= count) {
                return EINVAL;
            } else if (query.second == -1) {
                query.answer = 4;
            } else if (query.second >= 0 && query.second < 4) {
                query.answer = acts[query.first][query.second];
            } else {
                return EINVAL;
            }
        }
        memcpy(buf, &query, sizeof query);
        return 0;
    case PADREQ_SET_MODE: {
        pad_mode_setting setting;
        memcpy(&setting, buf, sizeof setting);
        // Bad arguments are refused before the command starts, so they give EINVAL even while
        // another command runs and leave the busy counters alone.
        if (setting.offset < 0 || setting.offset >= static_cast<int32_t>(p.profile.modes.size()) ||
            (setting.setting != PAD_MODE_LOCK && setting.setting != PAD_MODE_UNLOCK)) {
            return EINVAL;
        }
        // The new mode takes effect in the model now, while the polls still say running; only the
        // reported completion is delayed.
        int err = start_command(d, p, PAD_REQUEST_COMPLETE);
        if (err == 0) {
            p.mode_offset = setting.offset;
            p.locked = setting.setting == PAD_MODE_LOCK;
            p.pressure_mode = false; // a new mode starts without pressure
        }
        return err;
    }
    case PADREQ_ENTER_PRESSURE:
    case PADREQ_EXIT_PRESSURE: {
        bool ok = p.profile.pressure_supported && mode_id(p) == JOYPAD_TYPE_DUALSHOCK_ID;
        // A pad that cannot do this still accepts the command: the call returns 0 and the failure
        // shows up later as the request state. The mode must be the DualShock one by then, so a
        // program has to set it first.
        int err = start_command(d, p, ok ? PAD_REQUEST_COMPLETE : PAD_REQUEST_FAILED);
        if (err == 0 && ok) {
            p.pressure_mode = code == PADREQ_ENTER_PRESSURE;
        }
        return err;
    }
    case PADREQ_ACTUATOR_ALIGN:
    case PADREQ_SET_ACTUATORS: {
        bool ok = !p.profile.actuators.empty();
        int err = start_command(d, p, ok ? PAD_REQUEST_COMPLETE : PAD_REQUEST_FAILED);
        if (err == 0 && ok) {
            // The block is copied only for a command that was accepted and can succeed, so a
            // refused or failing one leaves the earlier alignment or output in place.
            pad_actuator_block block;
            memcpy(&block, buf, sizeof block);
            if (code == PADREQ_ACTUATOR_ALIGN) {
                p.align_count = block.count;
                memcpy(p.align.data(), block.data, 32);
            } else {
                p.output_count = block.count;
                memcpy(p.output.data(), block.data, 32);
            }
        }
        return err;
    }
    default:
        return ENOTTY;
    }
}

// Lets ioctl_node answer ENOTTY for an unknown code before pad_ioctl can answer EIO for an
// unplugged pad. A request added to pad_ioctl has to be listed here too, or it is never reached.
bool known_pad_code(uint32_t code) {
    switch (code) {
    case PADREQ_PRESSURE_INFO:
    case PADREQ_ENTER_PRESSURE:
    case PADREQ_EXIT_PRESSURE:
    case PADREQ_REQUEST_STATE:
    case PADREQ_PORT_STATE:
    case PADREQ_ACTUATOR_INFO:
    case PADREQ_MODE_INFO:
    case PADREQ_SET_MODE:
    case PADREQ_ACTUATOR_ALIGN:
    case PADREQ_SET_ACTUATORS:
        return true;
    default:
        return false;
    }
}

// Returns the place in the table, or -1 with where left unset, so callers must test the result
// before using the node.
int find_descriptor(driver& d, int fd, node& where) {
    for (int i = 0; i < d.descriptor_count; ++i) {
        if (d.descriptors[i].fd == fd) {
            where = d.descriptors[i].where;
            return i;
        }
    }
    return -1;
}

using detail::close_fn;
using detail::open_fn;
using detail::read_fn;
using openat_fn = int (*)(int, const char*, int, ...);
using ioctl_fn = int (*)(int, unsigned long, ...);
using read_chk_fn = ssize_t (*)(int, void*, size_t, size_t);

bool needs_mode(int flags) {
    // O_TMPFILE shares a bit with O_DIRECTORY, so its whole pattern is compared; a plain directory
    // open must not read an argument that was never passed.
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

// open's third argument is there only when the flags create a file.
#define MODE_ARGUMENT(flags, mode)                                                                 \
    do {                                                                                           \
        if (needs_mode(flags)) {                                                                   \
            va_list ap;                                                                            \
            va_start(ap, flags);                                                                   \
            (mode) = va_arg(ap, mode_t);                                                           \
            va_end(ap);                                                                            \
        }                                                                                          \
    } while (0)

#ifdef PADEMU_RAW_SYSCALLS
// A static program has no next definition to look up: calls that are not for the nodes go
// straight to the kernel.
int raw_openat(int dirfd, const char* path, int flags, ...) {
    mode_t mode = 0;
    MODE_ARGUMENT(flags, mode);
    return static_cast<int>(syscall(SYS_openat, dirfd, path, flags, mode));
}
int raw_open(const char* path, int flags, ...) {
    mode_t mode = 0;
    MODE_ARGUMENT(flags, mode);
    return raw_openat(AT_FDCWD, path, flags, mode);
}
ssize_t raw_read(int fd, void* buf, size_t count) {
    // syscall turns a kernel error into -1 with errno set, the same contract as the library call
    // it stands in for.
    return static_cast<ssize_t>(syscall(SYS_read, fd, buf, count));
}
ssize_t raw_read_chk(int fd, void* buf, size_t count, size_t buflen) {
    if (count > buflen) {
        __chk_fail(); // the C library's own overflow report, as without us
    }
    return raw_read(fd, buf, count);
}
int raw_ioctl(int fd, unsigned long request, ...) {
    va_list ap;
    va_start(ap, request);
    // The argument is fetched as a pointer whatever the request, and the kernel decides how to use
    // it.
    void* arg = va_arg(ap, void*);
    va_end(ap);
    return static_cast<int>(syscall(SYS_ioctl, fd, request, arg));
}
int raw_close(int fd) {
    return static_cast<int>(syscall(SYS_close, fd));
}

open_fn real_open() {
    return raw_open;
}
openat_fn real_openat() {
    return raw_openat;
}
read_fn real_read() {
    return raw_read;
}
read_chk_fn real_read_chk() {
    return raw_read_chk;
}
ioctl_fn real_ioctl() {
    return raw_ioctl;
}
close_fn real_close() {
    return raw_close;
}
#else
template <typename F> F real(const char* name) {
    // RTLD_NEXT finds the definition that comes after this object in the search order. A plain
    // lookup could find the functions defined below and send a forwarded call back to itself.
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

open_fn real_open() {
    // Looked up on the first call and kept. The static is set up once even when several threads
    // arrive together, and the same holds for the getters that follow.
    static open_fn f = real<open_fn>("open");
    return f;
}
openat_fn real_openat() {
    static openat_fn f = real<openat_fn>("openat");
    return f;
}
read_fn real_read() {
    static read_fn f = real<read_fn>("read");
    return f;
}
read_chk_fn real_read_chk() {
    static read_chk_fn f = real<read_chk_fn>("__read_chk");
    return f;
}
ioctl_fn real_ioctl() {
    static ioctl_fn f = real<ioctl_fn>("ioctl");
    return f;
}
#if __SIZEOF_POINTER__ == 4
ioctl_fn real_ioctl_time64() {
    static ioctl_fn f = real<ioctl_fn>("__ioctl_time64");
    return f;
}
#endif
close_fn real_close() {
    static close_fn f = real<close_fn>("close");
    return f;
}
#endif

} // namespace

namespace detail {

// The prefix test turns away unrelated paths with one comparison, and the full names are then
// matched exactly. Another spelling, such as a relative path to the same node, is not recognised
// and is passed on.
bool node_for_path(const char* path, node& where) {
    if (path == nullptr || strncmp(path, "/dev/ps2pad", 11) != 0) {
        return false;
    }
    if (strcmp(path, PAD_STATUS_DEVICE) == 0) {
        where = node::status;
    } else if (strcmp(path, PAD_PORT0_DEVICE) == 0) {
        where = node::pad0;
    } else if (strcmp(path, PAD_PORT1_DEVICE) == 0) {
        where = node::pad1;
    } else {
        return false;
    }
    return true;
}

int open_node(node where, int flags) {
    driver& d = model();
    std::lock_guard<std::mutex> lock(d.mu);
    request r{where, call::open, static_cast<uint32_t>(flags), 0, {}, {}, -1, 0};
    int fd = -1;
    answer given;
    // Here the source can only refuse: an answer without an error falls through to the model,
    // which still has to make a descriptor. There is none yet, so the source sees -1.
    if (ask_source(d, -1, r, given) && given.error != 0) {
        r.error = given.error;
    } else if (d.absent[static_cast<int>(where)]) {
        r.error = ENOENT;
    } else if (d.descriptor_count == k_max_descriptors) {
        r.error = EMFILE;
    } else {
        // A real descriptor, so its number is the kernel's and close really closes it.
        fd = real_open()("/dev/null", O_RDONLY | (flags & O_CLOEXEC));
        if (fd < 0) {
            r.error = errno;
        } else {
            // Entered before the number is returned, so the program's first read or ioctl on it is
            // already recognised.
            d.descriptors[d.descriptor_count++] = {fd, where};
            g_node_descriptors.fetch_add(1);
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

bool is_node_descriptor(int fd) {
    // Runs on every intercepted read, ioctl and close, so a process with no node open pays for one
    // atomic load and takes no lock.
    if (g_node_descriptors.load(std::memory_order_relaxed) == 0 || fd < 0) {
        return false;
    }
    driver& d = model();
    std::lock_guard<std::mutex> lock(d.mu);
    node where;
    return find_descriptor(d, fd, where) >= 0;
}

ssize_t read_node(int fd, void* buf, size_t count) {
    driver& d = model();
    std::lock_guard<std::mutex> lock(d.mu);
    node where;
    // Looked up again because the mutex was released after is_node_descriptor; another thread may
    // have closed the descriptor in between.
    if (find_descriptor(d, fd, where) < 0) {
        errno = EBADF;
        return -1;
    }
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
    // Sources of data are tried in a fixed order: the answer source, a removed node, a scripted
    // error, a queued read, then the model. A scripted error therefore leaves queued reads waiting
    // for later calls.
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
            // Four bytes for each port: state, request state, a zero, then the identifier. Nothing
            // is counted down, so a program may read this as often as it likes without finishing a
            // command.
            record_bytes[4 * port + 0] = static_cast<uint8_t>(port_state_now(p));
            record_bytes[4 * port + 1] = static_cast<uint8_t>(
                p.request_pending > 0 || p.hung ? PAD_REQUEST_BUSY : p.request_result);
            record_bytes[4 * port + 3] = id_byte(p);
        }
        available = PAD_STATUS_READ_BYTES;
    } else {
        port_model& p = d.ports[index - 1];
        ++p.reads;
        // With no pad, available stays 0, so the read succeeds and returns 0 bytes instead of
        // failing. It still counts as a read.
        if (p.connected) {
            fill_frame(p, record_bytes);
            available = PAD_DATA_FRAME_BYTES;
        }
    }
    if (r.error == 0) {
        // The cap applies to queued and model bytes but not to the source's. With max_bytes at 5,
        // a 32-byte read of a pad frame returns 5; max_bytes at 0 makes it look like an empty
        // read.
        if (!from_source && limit.active && limit.max_bytes >= 0 &&
            available > static_cast<size_t>(limit.max_bytes)) {
            available = static_cast<size_t>(limit.max_bytes);
        }
        size_t n = count < available ? count : available;
        if (n > 0) { // an empty record or buffer may have no address at all
            memcpy(buf, data, n);
        }
        if (keeps_requests(d)) {
            r.out.assign(data, data + n);
        }
        r.result = static_cast<long>(n);
    }
    // Reads the model handles use up the limit, including those that failed, while reads answered
    // by the source do not. At zero the whole limit goes back to inactive.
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

int ioctl_node(int fd, unsigned long request_code, void* arg) {
    driver& d = model();
    std::lock_guard<std::mutex> lock(d.mu);
    node where;
    if (find_descriptor(d, fd, where) < 0) {
        errno = EBADF;
        return -1;
    }
    // The kernel takes the code as 32 bits; size and direction come from the number itself,
    // in the MIPS layout.
    const uint32_t code = static_cast<uint32_t>(request_code);
    // A code without data gets size 0 whatever its size bits say, so arg is never touched for it
    // and may be null.
    const uint32_t dir = PADREQ_CODE_DIR(code);
    const size_t size = (dir == PADREQ_DIR_NONE) ? 0 : PADREQ_CODE_SIZE(code);
    uint8_t buf[64] = {0};
    request r{where, call::ioctl, code, reinterpret_cast<uintptr_t>(arg), {}, {}, -1, 0};

    // The size comes from the caller's number, so it is checked against buf before anything is
    // copied.
    if (size > sizeof buf || PADREQ_CODE_TYPE(code) != PADREQ_TYPE) {
        r.error = ENOTTY;
    } else if (size > 0 && arg == nullptr) {
        r.error = EFAULT;
    } else {
        if (size > 0) {
            // The record is copied in for either direction, because a query can carry selectors in
            // and an answer out. The logged input is this copy, taken before any answer is
            // written.
            memcpy(buf, arg, size);
            if (keeps_requests(d)) {
                r.in.assign(buf, buf + size);
            }
        }
        int index = static_cast<int>(where);
        answer given;
        if (ask_source(d, fd, r, given)) {
            r.error = given.error;
            if (r.error == 0) {
                put_answer_word(code, buf, given.word);
            }
        } else if (d.removed[index]) {
            // A removed node fails before take_fault is asked, so scripted faults are not used up
            // by it.
            r.error = ENODEV;
        } else if (int fault = take_fault(d, where, code)) {
            r.error = fault;
        } else if (where == node::status) {
            int32_t count = d.pad_count;
            if (code != PADREQ_PAD_COUNT) {
                r.error = ENOTTY;
            } else {
                // count already holds the configured number of pads and is replaced only when an
                // answer was queued.
                take_queued(d, where, code, count);
                memcpy(buf, &count, 4);
            }
        } else if (!known_pad_code(code)) {
            r.error = ENOTTY;
        } else {
            r.error = pad_ioctl(d, where, code, buf);
        }
        // The caller's record is written only on success; after an error it holds what the program
        // put there, and that is also what the log shows as output.
        if (r.error == 0 && (dir & PADREQ_DIR_READ) && size > 0) {
            memcpy(arg, buf, size);
        }
        if (size > 0 && (dir & PADREQ_DIR_READ) && keeps_requests(d)) {
            r.out.assign(static_cast<uint8_t*>(arg), static_cast<uint8_t*>(arg) + size);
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

int close_node(int fd) {
    driver& d = model();
    std::lock_guard<std::mutex> lock(d.mu);
    node where;
    int i = find_descriptor(d, fd, where);
    if (i < 0) {
        errno = EBADF;
        return -1;
    }
    // The entry goes before the real close. Once the kernel frees the number another open may get
    // it, and it must not then be taken for a node.
    d.descriptors[i] = d.descriptors[--d.descriptor_count];
    g_node_descriptors.fetch_sub(1);
    int result = real_close()(fd);
    // Saved because record may write to the log file and change errno before the caller sees it.
    int error = errno;
    record(d, request{where, call::close, 0, 0, {}, {}, result, result < 0 ? error : 0});
    errno = error;
    return result;
}

bool wait_for_requests(int port, int count, int timeout_ms) {
    driver& d = model();
    std::unique_lock<std::mutex> lock(d.mu);
    // The target counts from now: with 10 requests so far and a count of 3 it is 13, and earlier
    // requests do not help. Waiting releases the mutex, which is what lets the program's own calls
    // get through. False means the time ran out.
    const uint64_t target = d.ports[port & 1].requests + static_cast<uint64_t>(count);
    return d.request_seen.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                   [&] { return d.ports[port & 1].requests >= target; });
}

void set_log_file(int fd) {
    driver& d = model();
    std::lock_guard<std::mutex> lock(d.mu);
    d.log_fd = fd;
}

open_fn forward_open() {
    return real_open();
}
read_fn forward_read() {
    return real_read();
}
close_fn forward_close() {
    return real_close();
}

} // namespace detail

// Scripting and inspection.

void reset() {
    driver& d = model();
    std::lock_guard<std::mutex> lock(d.mu);
    reset_locked(d);
}

void set_pad_count(int32_t count) {
    driver& d = model();
    std::lock_guard<std::mutex> lock(d.mu);
    d.pad_count = count;
}

void plug(int port, const pad_profile& profile) {
    driver& d = model();
    std::lock_guard<std::mutex> lock(d.mu);
    // The low bit picks the port here and in the functions below, so an odd number means port 1
    // and an even one port 0.
    plug_locked(d.ports[port & 1], profile, d.busy_polls);
}

void unplug(int port) {
    driver& d = model();
    std::lock_guard<std::mutex> lock(d.mu);
    port_model& p = d.ports[port & 1];
    // Mode, buttons and sticks stay in the model and can still be seen through view; the next plug
    // is what clears them.
    p.connected = false;
    p.pressure_mode = false;
    p.request_pending = 0;
}

void set_buttons(int port, uint16_t pressed) {
    driver& d = model();
    std::lock_guard<std::mutex> lock(d.mu);
    port_model& p = d.ports[port & 1];
    for (int bit = 0; bit < 16; ++bit) {
        uint16_t b = static_cast<uint16_t>(1u << bit);
        int index = pressure_index(b);
        // Only buttons that change get a new pressure: 255 when pressed, 0 when released. One that
        // stays down keeps a value given by set_pressure. Buttons with a negative index have no
        // pressure byte.
        if (index >= 0 && ((p.pressed ^ pressed) & b)) {
            p.pressure[index] = (pressed & b) ? 255 : 0;
        }
    }
    p.pressed = pressed;
}

void press(int port, uint16_t buttons) {
    // view and set_buttons each take the mutex, so it must not be held here.
    set_buttons(port, static_cast<uint16_t>(view(port).pressed | buttons));
}

void release(int port, uint16_t buttons) {
    set_buttons(port, static_cast<uint16_t>(view(port).pressed & ~buttons));
}

void set_stick(int port, int stick, uint8_t x, uint8_t y) {
    driver& d = model();
    std::lock_guard<std::mutex> lock(d.mu);
    port_model& p = d.ports[port & 1];
    // Stick 1 is the second pair of bytes; any other number means the first.
    int at = stick == 1 ? 2 : 0;
    p.sticks[at] = x;
    p.sticks[at + 1] = y;
}

void set_pressure(int port, int index, uint8_t value) {
    driver& d = model();
    std::lock_guard<std::mutex> lock(d.mu);
    if (index >= 0 && index < 12) {
        d.ports[port & 1].pressure[index] = value;
    }
}

void set_frame_header(int port, uint8_t byte0, uint8_t byte1) {
    driver& d = model();
    std::lock_guard<std::mutex> lock(d.mu);
    d.ports[port & 1].header[0] = byte0;
    d.ports[port & 1].header[1] = byte1;
}

void stall(int port, bool on) {
    driver& d = model();
    std::lock_guard<std::mutex> lock(d.mu);
    port_model& p = d.ports[port & 1];
    p.stalled = on;
    // Releasing frees the hung command but does not finish it: its polls start counting down now,
    // so with the default timing three more answers say running.
    if (!on) {
        p.hung = false;
    }
}

void set_timing(int request_polls, int busy_polls) {
    driver& d = model();
    std::lock_guard<std::mutex> lock(d.mu);
    // Negative counts become 0, meaning no delay. Commands already running keep the counts they
    // started with.
    d.request_polls = request_polls < 0 ? 0 : request_polls;
    d.busy_polls = busy_polls < 0 ? 0 : busy_polls;
}

void queue_answer(node where, uint32_t code, int32_t value) {
    driver& d = model();
    std::lock_guard<std::mutex> lock(d.mu);
    d.queued.push_back({where, code, value});
}

void queue_read(node where, const std::vector<uint8_t>& bytes) {
    driver& d = model();
    std::lock_guard<std::mutex> lock(d.mu);
    d.queued_reads.push_back({where, bytes});
}

void set_node_absent(node where, bool absent) {
    driver& d = model();
    std::lock_guard<std::mutex> lock(d.mu);
    d.absent[static_cast<int>(where)] = absent;
}

void remove_node(node where, bool removed) {
    driver& d = model();
    std::lock_guard<std::mutex> lock(d.mu);
    d.removed[static_cast<int>(where)] = removed;
    // Removing also makes new opens fail with ENOENT, while descriptors already open get ENODEV
    // from reads and ioctls. Passing false undoes both, including an absence set by
    // set_node_absent.
    d.absent[static_cast<int>(where)] = removed;
}

void fail_requests(node where, uint32_t code, int error, int times) {
    driver& d = model();
    std::lock_guard<std::mutex> lock(d.mu);
    d.faults.push_back({where, code, error, times});
}

void limit_reads(node where, long max_bytes, int error, int times) {
    driver& d = model();
    std::lock_guard<std::mutex> lock(d.mu);
    // A node has one limit, so a new one replaces the old together with its remaining count.
    read_limit& limit = d.limits[static_cast<int>(where)];
    limit.active = true;
    limit.max_bytes = max_bytes;
    limit.error = error;
    limit.times = times;
}

void set_answer_source(answer_source source) {
    driver& d = model();
    std::lock_guard<std::mutex> lock(d.mu);
    d.source = std::move(source);
}

void clear_faults() {
    driver& d = model();
    std::lock_guard<std::mutex> lock(d.mu);
    // Queued answers and reads, stalls and the answer source are not touched; reset clears those
    // as well.
    d.faults.clear();
    for (int i = 0; i < k_nodes; ++i) {
        d.limits[i] = read_limit();
        d.absent[i] = d.removed[i] = false;
    }
}

void set_logging(bool on) {
    driver& d = model();
    std::lock_guard<std::mutex> lock(d.mu);
    // This covers just the entries kept in memory; a log file set by set_log_file goes on
    // receiving lines.
    d.logging = on;
}

std::vector<request> log() {
    driver& d = model();
    std::lock_guard<std::mutex> lock(d.mu);
    // Returned as a copy made under the mutex, since other threads may be adding entries.
    return d.entries;
}

void clear_log() {
    driver& d = model();
    std::lock_guard<std::mutex> lock(d.mu);
    d.entries.clear();
}

pad_view view(int port) {
    driver& d = model();
    std::lock_guard<std::mutex> lock(d.mu);
    const port_model& p = d.ports[port & 1];
    pad_view v;
    v.connected = p.connected;
    v.mode_offset = p.mode_offset;
    v.mode_id = mode_id(p);
    v.mode_locked = p.locked;
    v.pressure_mode = p.pressure_mode;
    // The upper half of the identifier byte, so it is 0 for an unplugged pad even though mode_id
    // still gives the mode the model holds.
    v.type = id_byte(p) >> 4;
    v.pressed = p.pressed;
    v.sticks = p.sticks;
    v.pressure = p.pressure;
    v.align_count = p.align_count;
    v.align = p.align;
    v.output_count = p.output_count;
    v.output = p.output;
    v.small_motor = v.large_motor = -1;
    // Alignment byte i names the actuator that output byte i drives.
    for (int i = 0; i < 32; ++i) {
        // The first match wins. With alignment 0, 1 and output 1, 200, the small motor is 1 and
        // the large one 200; -1 means no alignment byte names that motor.
        if (p.align[i] == 0 && v.small_motor < 0) {
            v.small_motor = p.output[i];
        } else if (p.align[i] == 1 && v.large_motor < 0) {
            v.large_motor = p.output[i];
        }
    }
    v.reads = p.reads;
    v.requests = p.requests;
    v.stalled = p.stalled;
    return v;
}

int open_descriptors(node where) {
    driver& d = model();
    std::lock_guard<std::mutex> lock(d.mu);
    int n = 0;
    for (int i = 0; i < d.descriptor_count; ++i) {
        n += d.descriptors[i].where == where ? 1 : 0;
    }
    return n;
}

namespace {

const int k_foreign_kept = 256;
std::atomic<bool> g_foreign_on{false};
std::atomic<long> g_foreign_count{0};
// A fixed array, so noting a call allocates nothing and takes no lock.
foreign_call g_foreign[k_foreign_kept];

} // namespace

namespace detail {

void note_foreign(call what, int fd, unsigned long code) {
    if (!g_foreign_on.load(std::memory_order_relaxed)) {
        return;
    }
    // The counter gives each caller its own slot and goes on rising when the array is full: after
    // 300 calls the first 256 are kept and the count says 300.
    long i = g_foreign_count.fetch_add(1);
    if (i < k_foreign_kept) {
        g_foreign[i] = {what, fd, code};
    }
}

} // namespace detail

void record_foreign_calls(bool on) {
    if (on) {
        // The count is cleared before recording is switched on, so the new calls start at slot 0.
        // Switching off keeps what was recorded for reading.
        g_foreign_count.store(0);
    }
    g_foreign_on.store(on);
}

std::vector<foreign_call> foreign_calls() {
    long n = g_foreign_count.load();
    return std::vector<foreign_call>(g_foreign,
                                     g_foreign + (n < k_foreign_kept ? n : k_foreign_kept));
}

long foreign_call_count() {
    return g_foreign_count.load();
}

} // namespace pademu

// The interposed C library calls.

using pademu::detail::is_node_descriptor;
using pademu::detail::node_for_path;
using pademu::detail::note_foreign;

namespace {

// Sends an open to the model or on to the library. Node paths are absolute, so dirfd plays no part
// for them. The mode can be passed on in any case, as it has a meaning only when the flags create
// a file.
int open_common(const char* path, int flags, mode_t mode, int dirfd, bool at) {
    pademu::node where;
    if (node_for_path(path, where)) {
        return pademu::detail::open_node(where, flags);
    }
    if (at) {
        return pademu::real_openat()(dirfd, path, flags, mode);
    }
    return pademu::detail::forward_open()(path, flags, mode);
}

int ioctl_common(pademu::ioctl_fn forward, int fd, unsigned long request, void* arg) {
    if (is_node_descriptor(fd)) {
        return pademu::detail::ioctl_node(fd, request, arg);
    }
    // Noted before forwarding, so a call that then fails is still listed.
    note_foreign(pademu::call::ioctl, fd, request);
    return forward(fd, request, arg);
}

} // namespace

using pademu::needs_mode;

extern "C" {

int open(const char* path, int flags, ...) {
    mode_t mode = 0;
    MODE_ARGUMENT(flags, mode);
    return open_common(path, flags, mode, AT_FDCWD, false);
}

int open64(const char* path, int flags, ...) {
    mode_t mode = 0;
    MODE_ARGUMENT(flags, mode);
    // O_LARGEFILE is implied on 64-bit hosts and harmless elsewhere.
    return open_common(path, flags | O_LARGEFILE, mode, AT_FDCWD, false);
}

int openat(int dirfd, const char* path, int flags, ...) {
    mode_t mode = 0;
    MODE_ARGUMENT(flags, mode);
    return open_common(path, flags, mode, dirfd, true);
}

int openat64(int dirfd, const char* path, int flags, ...) {
    mode_t mode = 0;
    MODE_ARGUMENT(flags, mode);
    return open_common(path, flags | O_LARGEFILE, mode, dirfd, true);
}

int __open_2(const char* path, int flags) {
    // Fortified programs call this form when open has no third argument, so there is no mode to
    // read and 0 is passed.
    return open_common(path, flags, 0, AT_FDCWD, false);
}

int __open64_2(const char* path, int flags) {
    return open_common(path, flags | O_LARGEFILE, 0, AT_FDCWD, false);
}

int __openat_2(int dirfd, const char* path, int flags) {
    return open_common(path, flags, 0, dirfd, true);
}

int __openat64_2(int dirfd, const char* path, int flags) {
    return open_common(path, flags | O_LARGEFILE, 0, dirfd, true);
}

ssize_t read(int fd, void* buf, size_t count) {
    if (is_node_descriptor(fd)) {
        return pademu::detail::read_node(fd, buf, count);
    }
    note_foreign(pademu::call::read, fd, count);
    return pademu::detail::forward_read()(fd, buf, count);
}

ssize_t __read_chk(int fd, void* buf, size_t count, size_t buflen) {
    // A count larger than the buffer is sent to the library's check even for a node, so read_node
    // is reached only with a count that fits.
    if (count > buflen || !is_node_descriptor(fd)) {
        // The C library's own check aborts on an overflow, as it would without us.
        if (!is_node_descriptor(fd)) {
            note_foreign(pademu::call::read, fd, count);
        }
        return pademu::real_read_chk()(fd, buf, count, buflen);
    }
    return pademu::detail::read_node(fd, buf, count);
}

int ioctl(int fd, unsigned long request, ...) {
    va_list ap;
    va_start(ap, request);
    // The pointer is fetched even for requests that take none; ioctl_node ignores it when the code
    // carries no data.
    void* arg = va_arg(ap, void*);
    va_end(ap);
    return ioctl_common(pademu::real_ioctl(), fd, request, arg);
}

// A static C library defines it alongside its own ioctl, so only a dynamic program has it
// caught; the static test programs do not build with 64-bit time.
#if __SIZEOF_POINTER__ == 4 && !defined(PADEMU_RAW_SYSCALLS)
int __ioctl_time64(int fd, unsigned long request, ...) {
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    return ioctl_common(pademu::real_ioctl_time64(), fd, request, arg);
}
#endif

int close(int fd) {
    // The model closes node descriptors itself, because it has to drop the table entry as well;
    // other numbers are noted with code 0 and passed on.
    if (is_node_descriptor(fd)) {
        return pademu::detail::close_node(fd);
    }
    note_foreign(pademu::call::close, fd, 0);
    return pademu::detail::forward_close()(fd);
}

} // extern "C"
