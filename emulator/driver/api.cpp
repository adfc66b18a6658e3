// The calls of pademu.h that set the emulated driver up and look into it.
#include "driver/model.h"
#include "scenario/button_names.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace pademu {

using detail::driver;
using detail::driver_lock;
using detail::k_nodes;
using detail::port_model;
using detail::read_limit;
using detail::the_driver;

namespace {

// A port the driver does not have is a caller's mistake, never a quiet act on another port.
int checked_port(int port) {
    if (port != 0 && port != 1) {
        fprintf(stderr, "pademu: port %d: the driver has ports 0 and 1 only\n", port);
        abort();
    }
    return port;
}

} // namespace

void reset() {
    driver& d = the_driver();
    driver_lock lock(d.mu);
    detail::reset_locked(d);
    // Noted under the same lock as the reset, so a woken waiter finds the driver already reset.
    detail::note_change(d);
}

void set_pad_count(int32_t count) {
    driver& d = the_driver();
    driver_lock lock(d.mu);
    // Not noted as a change, so this alone wakes no waiter.
    d.pad_count = count;
}

void plug(int port, const pad_profile& profile) {
    driver& d = the_driver();
    driver_lock lock(d.mu);
    // The busy_polls in force at this moment are handed over, so set_timing must come first to
    // count here.
    detail::plug_locked(d.ports[checked_port(port)], profile, d.busy_polls);
    detail::note_change(d);
}

void unplug(int port) {
    driver& d = the_driver();
    driver_lock lock(d.mu);
    port_model& p = d.ports[checked_port(port)];
    // Held buttons, sticks and pressures are left as they are; the pressure mode and a pending
    // request end with the connection.
    p.connected = false;
    p.pressure_mode = false;
    p.request_pending = 0;
    detail::note_change(d);
}

namespace {

// The held set after a change, worked out from the held set itself under one lock, so that a
// change made by another thread at the same moment is never undone.
template <typename F> void change_buttons(int port, F held_after) {
    driver& d = the_driver();
    driver_lock lock(d.mu);
    port_model& p = d.ports[checked_port(port)];
    const uint16_t pressed = held_after(p.pressed);
    // Takes the old and the new set, so it must run before p.pressed is overwritten.
    press_pressures(p.pressed, pressed, p.pressure);
    p.pressed = pressed;
    detail::note_change(d);
}

} // namespace

void set_buttons(int port, uint16_t pressed) {
    change_buttons(port, [pressed](uint16_t) { return pressed; });
}

// With 0x0003 held, pressing 0x0006 gives 0x0007: a button already held stays held.
void press(int port, uint16_t buttons) {
    change_buttons(port,
                   [buttons](uint16_t held) { return static_cast<uint16_t>(held | buttons); });
}

// With 0x0007 held, releasing 0x000C gives 0x0003: letting go of a button that is not held does
// nothing.
void release(int port, uint16_t buttons) {
    change_buttons(port,
                   [buttons](uint16_t held) { return static_cast<uint16_t>(held & ~buttons); });
}

void set_stick(int port, int stick, uint8_t x, uint8_t y) {
    driver& d = the_driver();
    driver_lock lock(d.mu);
    port_model& p = d.ports[checked_port(port)];
    // The array holds left x, left y, right x, right y: stick 1 takes entries 2 and 3, any other
    // number 0 and 1.
    int at = stick == 1 ? 2 : 0;
    p.sticks[at] = x;
    p.sticks[at + 1] = y;
    detail::note_change(d);
}

void set_pressure(int port, int index, uint8_t value) {
    driver& d = the_driver();
    driver_lock lock(d.mu);
    if (index >= 0 && index < 12) {
        d.ports[checked_port(port)].pressure[index] = value;
    }
    detail::note_change(d);
}

void set_frame_header(int port, uint8_t byte0, uint8_t byte1) {
    driver& d = the_driver();
    driver_lock lock(d.mu);
    port_model& p = d.ports[checked_port(port)];
    p.header[0] = byte0;
    p.header[1] = byte1;
}

void stall(int port, bool on) {
    driver& d = the_driver();
    driver_lock lock(d.mu);
    port_model& p = d.ports[checked_port(port)];
    p.stalled = on;
    // Only lifting the stall clears `hung`; turning it on leaves the flag alone.
    if (!on) {
        p.hung = false;
    }
    detail::note_change(d);
}

void set_timing(int request_polls, int busy_polls) {
    driver& d = the_driver();
    driver_lock lock(d.mu);
    d.request_polls = request_polls < 0 ? 0 : request_polls;
    d.busy_polls = busy_polls < 0 ? 0 : busy_polls;
}

void queue_answer(node where, uint32_t code, int32_t value) {
    driver& d = the_driver();
    driver_lock lock(d.mu);
    d.queued.push_back({where, code, value});
}

void queue_read(node where, const std::vector<uint8_t>& bytes) {
    driver& d = the_driver();
    driver_lock lock(d.mu);
    d.queued_reads.push_back({where, bytes});
}

void set_node_absent(node where, bool absent) {
    driver& d = the_driver();
    driver_lock lock(d.mu);
    d.absent[static_cast<int>(where)] = absent;
}

void remove_node(node where, bool removed) {
    driver& d = the_driver();
    driver_lock lock(d.mu);
    d.removed[static_cast<int>(where)] = removed;
    // Both flags move together here, while set_node_absent touches only `absent`: putting a
    // removed node back also ends an absence set there.
    d.absent[static_cast<int>(where)] = removed;
}

void fail_requests(node where, uint32_t code, int error, int times) {
    driver& d = the_driver();
    driver_lock lock(d.mu);
    // Adds to the faults already set, whereas limit_reads has one entry per node and overwrites
    // it.
    d.faults.push_back({where, code, error, times});
}

void limit_reads(node where, long max_bytes, int error, int times) {
    driver& d = the_driver();
    driver_lock lock(d.mu);
    read_limit& limit = d.limits[static_cast<int>(where)];
    limit.active = true;
    limit.max_bytes = max_bytes;
    limit.error = error;
    limit.times = times;
}

void set_answer_source(answer_source source) {
    driver& d = the_driver();
    driver_lock lock(d.mu);
    d.source = std::move(source);
}

// Ends faults, read limits, absences and removals on all nodes; queued answers, queued reads and
// the answer source stay.
void clear_faults() {
    driver& d = the_driver();
    driver_lock lock(d.mu);
    d.faults.clear();
    for (int i = 0; i < k_nodes; ++i) {
        d.limits[i] = read_limit();
        d.absent[i] = d.removed[i] = false;
    }
}

void set_logging(bool on) {
    driver& d = the_driver();
    driver_lock lock(d.mu);
    d.logging = on;
}

std::vector<request> log() {
    driver& d = the_driver();
    driver_lock lock(d.mu);
    // A copy, so the caller can go through it without the lock.
    return d.entries;
}

void take_log(std::vector<request>& into) {
    // Clearing before the lock keeps the freeing of old entries out of it; the swap then costs the
    // same for any log length and leaves the emptied buffer for the next entries.
    into.clear();
    driver& d = the_driver();
    driver_lock lock(d.mu);
    into.swap(d.entries);
}

void clear_log() {
    driver& d = the_driver();
    driver_lock lock(d.mu);
    d.entries.clear();
}

pad_view view(int port) {
    driver& d = the_driver();
    driver_lock lock(d.mu);
    const port_model& p = d.ports[checked_port(port)];
    // Filled under one lock, so the fields all belong to the same moment.
    pad_view v;
    v.connected = p.connected;
    v.mode_offset = p.mode_offset;
    v.mode_id = detail::mode_id(p);
    v.mode_locked = p.locked;
    v.pressure_mode = p.pressure_mode;
    // The high nibble: an id byte of 0x73 gives type 7.
    v.type = detail::id_byte(p) >> 4;
    v.pressed = p.pressed;
    v.sticks = p.sticks;
    v.pressure = p.pressure;
    v.align_count = p.align_count;
    v.align = p.align;
    v.output_count = p.output_count;
    v.output = p.output;
    // -1 stays when no alignment byte names that motor, and the first match wins. With alignment
    // 1, 0 the large motor is output[0] and the small one output[1].
    v.small_motor = v.large_motor = -1;
    // Alignment byte i names the actuator that output byte i drives.
    for (int i = 0; i < 32; ++i) {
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
    driver& d = the_driver();
    driver_lock lock(d.mu);
    int n = 0;
    // Checked one by one: a descriptor the program closed behind the emulator's back is gone.
    // The table has room for far more numbers than are in use: the look ends at the last.
    int left = detail::g_node_descriptors.load();
    for (size_t fd = 0; fd < d.slots.size() && left > 0; ++fd) {
        if (!d.slots[fd].used) {
            continue;
        }
        // Counts slots of every node, as the total does: with three in use at 5, 9 and 40, the
        // look ends after 40.
        --left;
        if (d.slots[fd].where != where) {
            continue;
        }
        // May drop a stale slot and lower the shared count, which is why the loop runs on a copy
        // of it.
        const detail::node_slot* s = detail::verified_slot(d, static_cast<int>(fd));
        n += s != nullptr && s->where == where ? 1 : 0;
    }
    return n;
}

} // namespace pademu
