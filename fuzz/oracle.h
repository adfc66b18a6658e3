// The fuzz target's oracle: what the emulator's log of one library call must hold, and what
// the readers must give, whatever the driver answered. A broken promise aborts with the call
// and the driver's log.
#ifndef FUZZ_ORACLE_H
#define FUZZ_ORACLE_H

#include "pademu.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace oracle {

using log_t = std::vector<pademu::request>;

// What the readers must give, from the driver's log of the latest snapshot.
struct snapshot {
    bool known = false;
    int32_t type = 0;
    uint32_t buttons = 0;
    int32_t sticks[4] = {0, 0, 0, 0}; // stick1 x, y, stick2 x, y
    uint8_t pressure[12] = {0};
};

// What the oracle knows of the library between its calls.
struct library_state {
    bool open = false;      // between quorin_initialize and quorin_shutdown
    bool node_open[3] = {}; // which of the library's opens succeeded, in open order
    std::vector<int> fds;   // the descriptors those opens gave
    int32_t saved_offset[2] = {0, 0};
    snapshot pads[2];
    const char* op = "";        // the call being checked, for the failure message
    const log_t* log = nullptr; // its driver log, printed on failure
};

extern library_state g_library;

[[noreturn]] void fail(const char* what);
void check(bool ok, const char* what);

// The 32-bit word that starts at byte `offset` of a record.
int32_t word_at_byte(const pademu::record_bytes& bytes, size_t offset);

// Argument records the library must pass; held in place (record_bytes), as the oracle makes
// one for nearly every driver call.
using record = pademu::record_bytes;
// A record made of these words, in the machine's byte order.
record words(std::initializer_list<int32_t> ws);
// An actuator record: count 6, the two data bytes, then thirty 0xFF.
record actuator_block(uint8_t byte0, uint8_t byte1);

// Walks the log of one call, in order.
struct cursor {
    const log_t& log;
    size_t i = 0;
    explicit cursor(const log_t& l) : log(l) {}
    bool done() const { return i == log.size(); }
    const pademu::request& peek() const {
        check(i < log.size(), "a driver call is missing");
        return log[i];
    }
    const pademu::request& next(pademu::node where, pademu::call what, uint32_t code) {
        const pademu::request& r = peek();
        check(r.where == where && r.what == what,
              "driver call on the wrong node or of the wrong kind");
        check(what == pademu::call::open || what == pademu::call::close || r.code == code,
              "unexpected request");
        ++i;
        return r;
    }
    void end() const { check(done(), "more driver calls than promised"); }
};

// The pieces of the library's promises; each consumes the driver calls it accounts for.
// A node the library could not open sees nothing.

// Polls while the answer is 2; returns the first other answer, -1 on a failure.
int32_t finish_wait(cursor& c, pademu::node pad);
void not_busy_wait(cursor& c, pademu::node pad);
void after_command(cursor& c, pademu::node pad); // both waits
// One request whose argument record must hold `in`; returns it (nullptr: node not open).
const pademu::request* one_request(cursor& c, pademu::node where, uint32_t code, const record& in);
// An info query: its record as promised; returns the answer word as the driver left it.
int32_t info_query(cursor& c, pademu::node pad, uint32_t code, int32_t first, int32_t second,
                   int32_t preset);
int32_t current_offset_query(cursor& c, pademu::node pad);
// The search for `mode` and the switch to it; returns what quorin_set_joypad_mode must.
int32_t mode_search(cursor& c, pademu::node pad, int32_t mode, int32_t kind);
// A snapshot's reads; they set what the readers must give from then on.
void snapshot_reads(cursor& c);

// Whole calls.
void check_initialize(cursor& c);
void check_shutdown(cursor& c);
// The readers of a port: against the snapshot when this input took one, and their ranges
// always.
void check_readers(int port);

} // namespace oracle

#endif
