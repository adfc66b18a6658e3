// The emulated driver's state, shared by the files that answer its requests (model.cpp), its
// node calls (node_calls.cpp) and the calls of pademu.h that set it up (api.cpp). Not part of
// the emulator's API.
#ifndef PADEMU_MODEL_H
#define PADEMU_MODEL_H

#include "pademu.h"
#include "driver/lock.h"
#include "driver/node_calls.h"
#include "libc/own_fd.h"

#include "ps2pad_driver.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace pademu {
namespace detail {

const int k_nodes = 3;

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

struct queued_answer {
    node where;
    uint32_t code;
    int32_t value;
};

struct queued_read {
    node where;
    std::vector<uint8_t> bytes;
};

struct request_fault {
    node where;
    uint32_t code;
    int error;
    int times;
};

struct read_limit {
    bool active = false;
    long max_bytes = -1;
    int error = 0;
    int times = -1;
};

// A descriptor number that refers to a node: the anonymous file the emulator opened for it
// (each open its own), known by its device and inode, so that a number the program closed
// behind the emulator's back and reused is told apart from the node.
struct node_slot {
    bool used = false;
    node where = node::status;
    node_access access;
    dev_t device = 0;
    ino_t inode = 0;
};

// Which descriptor numbers may be nodes, read without the driver's lock, so that a call on
// any other descriptor never waits for it (nor deadlocks in a signal handler). A table is
// replaced, never freed, when it grows: a reader may still hold the last one.
struct node_flag_table {
    explicit node_flag_table(size_t n) : size(n), may_be_node(new std::atomic<bool>[n]()) {}
    size_t size;
    std::unique_ptr<std::atomic<bool>[]> may_be_node;
};

// The scenario clock (scenario/clock.cpp): it starts at the program's first read or request
// on port 0.
struct scenario_clock {
    std::optional<uint64_t> start_ms;
    std::optional<std::chrono::steady_clock::time_point> start;
    double speed = 1.0; // under the lock: no 8-byte atomics on 32-bit MIPS
};

// Everything the driver's lock guards, in one place; the compiler checks each use where it
// can (clang's -Wthread-safety).
struct driver {
    driver_mutex mu;
    std::condition_variable request_seen;  // wakes wait_for_requests
    std::condition_variable changed;       // wakes the waiters for a change (changes.cpp)
    uint64_t version GUARDED_BY(mu) = 0;   // changes of what watch and expect see
    uint64_t change_ms GUARDED_BY(mu) = 0; // when the last one came (ms_since_start)
    void (*change_hook)(driver&, uint64_t) GUARDED_BY(mu) = nullptr; // set_change_hook
    int32_t pad_count GUARDED_BY(mu) = 2;
    port_model ports[2] GUARDED_BY(mu);
    int request_polls GUARDED_BY(mu) = 3;
    int busy_polls GUARDED_BY(mu) = 1;
    std::deque<queued_answer> queued GUARDED_BY(mu);
    std::deque<queued_read> queued_reads GUARDED_BY(mu);
    bool absent[k_nodes] GUARDED_BY(mu) = {};
    bool removed[k_nodes] GUARDED_BY(mu) = {};
    std::vector<request_fault> faults GUARDED_BY(mu);
    read_limit limits[k_nodes] GUARDED_BY(mu);
    bool logging GUARDED_BY(mu) = true;
    std::vector<request> entries GUARDED_BY(mu);
    bool log_on GUARDED_BY(mu) = false;     // a log file is set (log.cpp)
    std::string log_pending GUARDED_BY(mu); // its lines not yet written, in order
    scenario_clock clock GUARDED_BY(mu);
    // By descriptor number; grown when a node lands beyond its end, so only the process's own
    // descriptor limit bounds the opens.
    std::vector<node_slot> slots GUARDED_BY(mu);
    std::atomic<node_flag_table*> flags{nullptr}; // as long as `slots`, read without the lock
    std::vector<std::unique_ptr<node_flag_table>> flag_tables GUARDED_BY(mu);
    answer_source source GUARDED_BY(mu); // set_answer_source
};

// The one driver of the process, set to its start at the first call. A fork waits until no
// thread holds its lock, so the child gets it free.
driver& the_driver();


// Whether `fd` may be a node, without the lock: false means it is none.
bool may_be_node(const driver& d, int fd);

// The node descriptor table (descriptor_table.cpp), with the driver's lock held.
// A new anonymous file for a node open, named for the node and the open's access so that a
// program started by exec knows it (node_files.h); -1 and errno when none can be made.
int make_node_file(node where, node_access access, int flags);
// Takes `fd`, just opened or copied from a node, as a descriptor of `where`.
void add_slot(driver& d, int fd, node where, node_access access) REQUIRES(d.mu);
// The slot of `fd` when it still refers to a node's file; a stale slot is dropped.
node_slot* verified_slot(driver& d, int fd) REQUIRES(d.mu);
void drop_slot(driver& d, int fd) REQUIRES(d.mu);
// After the kernel made `to` a copy of `from` (dup, dup2, dup3, F_DUPFD): `to` is the same
// node when `from` was one, and no node in any case when `from` was not.
void copy_slot(driver& d, int from, int to) REQUIRES(d.mu);
// The rest run with the driver's lock held.
void note_change(driver& d) REQUIRES(d.mu); // after each change a watch line or an expect may see
void plug_locked(port_model& p, const pad_profile& profile, int busy_polls);
void reset_locked(driver& d) REQUIRES(d.mu);
int mode_id(const port_model& p);
uint8_t id_byte(const port_model& p); // status byte 3
int port_state_now(const port_model& p);
void fill_frame(const port_model& p, uint8_t* frame);
bool take_queued(driver& d, node where, uint32_t code, int32_t& value) REQUIRES(d.mu);
bool take_queued_read(driver& d, node where, std::vector<uint8_t>& bytes) REQUIRES(d.mu);
int take_fault(driver& d, node where, uint32_t code)
    REQUIRES(d.mu); // the errno of a planned fault, or 0
} // namespace detail
} // namespace pademu

#endif
