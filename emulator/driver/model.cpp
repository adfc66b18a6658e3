// The emulated driver's model: its one state, and what a port holds and sends.
#include "driver/model.h"
#include "driver/node_calls.h"
#include "driver/log.h"
#include "libc/program_memory.h"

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
void lock_before_fork() NO_THREAD_SAFETY_ANALYSIS {
    // The child's first copy must not learn this thread's stack: that allocates, which a
    // multi-threaded program's child may not do.
    learn_this_threads_stack();
    g_driver->mu.lock();
}

void unlock_in_parent() NO_THREAD_SAFETY_ANALYSIS {
    g_driver->mu.unlock();
}

void unlock_in_child() NO_THREAD_SAFETY_ANALYSIS {
    prepare_program_copies(); // the parent's pipe, if any, is the parent's
    renew_log_lock_in_child(*g_driver);
    g_driver->mu.unlock();
    // Threads that waited for requests in the parent are not in the child, yet the condition
    // variable counts them: waking them would wait for them forever.
    new (&g_driver->request_seen) std::condition_variable;
    new (&g_driver->changed) std::condition_variable;
}

} // namespace

driver& the_driver() {
    // Never destroyed: scenario and control threads may still run while the process exits.
    static driver* d = [] {
        driver* made = new driver;
        {
            driver_lock lock(made->mu);
            reset_locked(*made);
        }
        g_driver = made;
        prepare_program_copies();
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

} // namespace detail
} // namespace pademu
