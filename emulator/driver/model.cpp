// The emulated driver's model: its one state, and how it answers a request on a pad node.
#include "driver/model.h"
#include "driver/node_calls.h"
#include "driver/log.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <pthread.h>

namespace pademu {
namespace detail {

std::atomic<int> g_node_descriptors{0};

namespace {

driver* g_driver = nullptr;

// A thread that held the lock at the fork would not exist in the child, and the lock would stay
// held there for good: the fork waits for the lock instead, and both sides let it go.
void lock_before_fork() {
    g_driver->mu.lock();
}

void unlock_in_parent() {
    g_driver->mu.unlock();
}

void unlock_in_child() {
    take_window_of_this_process();
    renew_log_lock_in_child();
    g_driver->mu.unlock();
    // Threads that waited for requests in the parent are not in the child, yet the condition
    // variable counts them: waking them would wait for them forever.
    new (&g_driver->request_seen) std::condition_variable;
    new (&g_driver->changed) std::condition_variable;
}

} // namespace

signals_held::signals_held() {
    sigset_t all;
    sigfillset(&all);
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) {
        sigdelset(&all, fault);
    }
    pthread_sigmask(SIG_BLOCK, &all, &saved_);
}

signals_held::~signals_held() {
    pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

void block_signals_in_this_thread() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
}

driver& the_driver() {
    // Never destroyed: scenario and control threads may still run while the process exits.
    static driver* d = [] {
        driver* made = new driver;
        reset_locked(*made);
        g_driver = made;
        take_window_of_this_process();
        pthread_atfork(lock_before_fork, unlock_in_parent, unlock_in_child);
        return made;
    }();
    return *d;
}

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

void reset_locked(driver& d) {
    d.pad_count = 2;
    d.request_polls = 3;
    d.busy_polls = 1;
    for (port_model& p : d.ports) {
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

int mode_id(const port_model& p) {
    const std::vector<int32_t>& modes = p.profile.modes;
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
    int halfwords = id == PAD_MODE_ID_DIGITAL ? 1 : (p.pressure_mode ? 9 : 3);
    return static_cast<uint8_t>(id << 4 | halfwords);
}

int port_state_now(const port_model& p) {
    if (!p.connected) {
        return 0;
    }
    return p.busy_pending > 0 ? 2 : 1;
}

void fill_frame(const port_model& p, uint8_t* frame) {
    memset(frame, 0, PAD_DATA_FRAME_BYTES);
    frame[0] = p.header[0];
    frame[1] = p.header[1];
    frame[2] = static_cast<uint8_t>(~(p.pressed >> 8));
    frame[3] = static_cast<uint8_t>(~p.pressed);
    int id = mode_id(p);
    if (id != PAD_MODE_ID_DIGITAL) {
        memcpy(frame + 4, p.sticks.data(), 4);
        if (p.pressure_mode) {
            memcpy(frame + 8, p.pressure.data(), 12);
        }
    }
}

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
            bytes = std::move(it->bytes);
            d.queued_reads.erase(it);
            return true;
        }
    }
    return false;
}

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

namespace {

// A command starts a request: "running" for a while, then its result.
int start_command(driver& d, port_model& p, int32_t result) {
    if (p.request_pending > 0 || p.hung) {
        return EBUSY;
    }
    p.hung = p.stalled;
    p.request_result = result;
    p.request_pending = d.request_polls;
    p.busy_pending = d.busy_polls;
    return 0;
}

} // namespace

int pad_ioctl(driver& d, node where, uint32_t code, uint8_t* buf) {
    port_model& p = d.ports[static_cast<int>(where) - 1];
    int32_t queued = 0;
    bool has_queued = take_queued(d, where, code, queued);
    int32_t word = 0;

    switch (code) {
    case PADREQ_REQUEST_STATE:
        if (has_queued) {
            word = queued;
        } else if (p.hung) {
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
        if (setting.offset < 0 || setting.offset >= static_cast<int32_t>(p.profile.modes.size()) ||
            (setting.setting != PAD_MODE_LOCK && setting.setting != PAD_MODE_UNLOCK)) {
            return EINVAL;
        }
        int err = start_command(d, p, PAD_REQUEST_COMPLETE);
        if (err == 0) {
            p.mode_offset = setting.offset;
            p.locked = setting.setting == PAD_MODE_LOCK;
            p.pressure_mode = false; // a new mode starts without pressure
            note_change(d);
        }
        return err;
    }
    case PADREQ_ENTER_PRESSURE:
    case PADREQ_EXIT_PRESSURE: {
        bool ok = p.profile.pressure_supported && mode_id(p) == PAD_MODE_ID_DUALSHOCK;
        int err = start_command(d, p, ok ? PAD_REQUEST_COMPLETE : PAD_REQUEST_FAILED);
        if (err == 0 && ok) {
            p.pressure_mode = code == PADREQ_ENTER_PRESSURE;
            note_change(d);
        }
        return err;
    }
    case PADREQ_ACTUATOR_ALIGN:
    case PADREQ_SET_ACTUATORS: {
        bool ok = !p.profile.actuators.empty();
        int err = start_command(d, p, ok ? PAD_REQUEST_COMPLETE : PAD_REQUEST_FAILED);
        if (err == 0 && ok) {
            pad_actuator_block block;
            memcpy(&block, buf, sizeof block);
            if (code == PADREQ_ACTUATOR_ALIGN) {
                p.align_count = block.count;
                memcpy(p.align.data(), block.data, 32);
            } else {
                p.output_count = block.count;
                memcpy(p.output.data(), block.data, 32);
            }
            note_change(d);
        }
        return err;
    }
    default:
        return ENOTTY;
    }
}

} // namespace detail
} // namespace pademu
