// The fuzz target's oracle (see oracle.h).
#include "oracle.h"

#include "expected_stick.h"
#include "pad_nodes.h"
#include "ps2pad_driver.h"
#include "quorin.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>

namespace oracle {

using pademu::call;
using pademu::node;
using padtest::k_all_nodes;

// Starts with no node open and no snapshot known, so calls before start-up are expected to make no
// driver call. check_initialize, snapshot_reads and check_shutdown update it as they walk a log,
// so logs must be checked in call order.
library_state g_library;

namespace {

// The enumerator's value is the index into node_open, which check_initialize fills by position in
// k_all_nodes; the two orders must agree.
int pad_index(node n) {
    return static_cast<int>(n);
}

} // namespace

[[noreturn]] void fail(const char* what) {
    fprintf(stderr, "quorin_fuzz: %s: %s\n", g_library.op, what);
    // The log pointer is null outside a checked library call, as during an emulator change; then
    // only the operation's name is printed.
    if (g_library.log != nullptr) {
        for (const pademu::request& r : *g_library.log) {
            fprintf(stderr, "  %s\n", pademu::describe(r).c_str());
        }
    }
    abort();
}

void check(bool ok, const char* what) {
    if (!ok) {
        fail(what);
    }
}

int32_t word_at_byte(const pademu::record_bytes& bytes, size_t offset) {
    // Checked first because the driver may answer with any length. The memcpy below also allows an
    // offset that is not aligned for an int32_t.
    check(bytes.size() >= offset + 4, "record too short");
    int32_t v;
    memcpy(&v, bytes.data() + offset, 4);
    return v;
}

// A wait: polls while the answer is 2 and ends on anything else, a failure included.
int32_t finish_wait(cursor& c, node pad) {
    if (!g_library.node_open[pad_index(pad)]) {
        return -1;
    }
    for (;;) {
        const pademu::request& r = c.next(pad, call::ioctl, PADREQ_REQUEST_STATE);
        check(word_at_byte(r.in, 0) == PAD_REQUEST_BUSY, "finish wait presets other than 2");
        // Tested before the answer word, so a failed request ends the wait whatever its record
        // holds.
        if (r.result < 0) {
            return -1;
        }
        int32_t answer = word_at_byte(r.out, 0);
        if (answer != PAD_REQUEST_BUSY) {
            return answer;
        }
    }
}

void not_busy_wait(cursor& c, node pad) {
    if (!g_library.node_open[pad_index(pad)]) {
        return;
    }
    // Needs no bound of its own: each turn consumes a log entry, and next() aborts once the log
    // runs out.
    for (;;) {
        const pademu::request& r = c.next(pad, call::ioctl, PADREQ_PORT_STATE);
        if (r.result < 0 || word_at_byte(r.out, 0) != JOYPAD_STATUS_BUSY) {
            return;
        }
    }
}

void after_command(cursor& c, node pad) {
    // The result is dropped: the port-state polls must follow even when the command or this wait
    // failed.
    finish_wait(c, pad);
    not_busy_wait(c, pad);
}

// One request whose argument record must hold `in`; returns it (nullptr: node not open).
const pademu::request* one_request(cursor& c, node where, uint32_t code, const record& in) {
    if (!g_library.node_open[pad_index(where)]) {
        return nullptr;
    }
    // Only the request code and argument are checked. The request may have failed, so callers that
    // care must look at result. The reference points into the log and lives as long as it does.
    const pademu::request& r = c.next(where, call::ioctl, code);
    check(r.in == in, "request record differs from the one promised");
    return &r;
}

record words(std::initializer_list<int32_t> ws) {
    uint8_t bytes[36];
    // Room for nine words, the size of an actuator record; an info query's three words take 12
    // bytes.
    check(ws.size() * 4 <= sizeof bytes, "record too long for the oracle");
    size_t size = 0;
    for (int32_t w : ws) {
        memcpy(bytes + size, &w, 4);
        size += 4;
    }
    record out;
    out.assign(bytes, bytes + size);
    return out;
}

record actuator_block(uint8_t byte0, uint8_t byte1) {
    uint8_t block[36];
    // The layout is 4 count bytes, 2 data bytes and 30 filler bytes, 36 in all.
    const int32_t count = 6;
    memcpy(block, &count, 4);
    block[4] = byte0;
    block[5] = byte1;
    memset(block + 6, 0xFF, 30);
    record out;
    out.assign(block, block + sizeof block);
    return out;
}

// An info query: its record as promised, and the answer word as the driver left it.
int32_t info_query(cursor& c, node pad, uint32_t code, int32_t first, int32_t second,
                   int32_t preset) {
    const pademu::request* r = one_request(c, pad, code, words({first, second, preset}));
    // A failure is not singled out: the answer is the third word as it stands after the call. With
    // the node closed the preset is the answer, such as -1 for a list entry.
    return r == nullptr ? preset : word_at_byte(r->out, 8);
}

// The second word of the current-offset query is the library's own choice.
int32_t current_offset_query(cursor& c, node pad) {
    if (!g_library.node_open[pad_index(pad)]) {
        return 0;
    }
    const pademu::request& r = c.next(pad, call::ioctl, PADREQ_MODE_INFO);
    check(word_at_byte(r.in, 0) == PAD_MODE_INFO_CURRENT_OFFSET && word_at_byte(r.in, 8) == 0,
          "current-offset query record");
    return word_at_byte(r.out, 8);
}

int32_t mode_search(cursor& c, node pad, int32_t mode, int32_t kind) {
    // Offset -1 asks for the number of entries. A zero or negative answer skips the loop, so no
    // mode is set and the result is 0.
    int32_t count = info_query(c, pad, PADREQ_MODE_INFO, PAD_MODE_INFO_TABLE, -1, 0);
    // The search ends at the first entry the driver does not answer, so a count it cannot
    // back (up to 2^31) costs one failed request.
    for (int32_t offset = 0; offset < count; ++offset) {
        const pademu::request* r =
            one_request(c, pad, PADREQ_MODE_INFO, words({PAD_MODE_INFO_TABLE, offset, 0}));
        if (r == nullptr || r->result < 0) {
            return 0;
        }
        // The first match wins: with a table of 7, 5, 7, a search for 7 must select offset 0 and
        // never query the rest.
        if (word_at_byte(r->out, 8) == mode) {
            one_request(c, pad, PADREQ_SET_MODE,
                        words({offset, kind == 2 ? PAD_MODE_LOCK : PAD_MODE_UNLOCK}));
            // Success means the mode was found; the result of the set request itself is not
            // considered.
            return 1;
        }
    }
    return 0;
}

// The snapshot's reads: status (if open), then each pad's read and finish wait.
void snapshot_reads(cursor& c) {
    uint8_t status[8] = {0}; // what the status read did not deliver reads as zero
    if (g_library.node_open[0]) {
        const pademu::request& r = c.next(node::status, call::read, 8);
        if (r.result > 0) {
            memcpy(status, r.out.data(), r.out.size());
        }
    }
    for (int port = 0; port < 2; ++port) {
        const node pad = pademu::pad_node(port);
        snapshot& s = g_library.pads[port];
        // Set even when nodes are closed or reads fail, since those cases have promised values
        // too.
        s.known = true;
        // The port's status bytes are 0-3 or 4-7, and the type is the high half of the last one:
        // 0x79 gives 7.
        s.type = status[4 * port + 3] >> 4;
        const pademu::request* frame = nullptr;
        if (g_library.node_open[pad_index(pad)]) {
            frame = &c.next(pad, call::read, 32);
            // The wait comes after the read and even after a short or failed one; its result does
            // not affect the snapshot.
            finish_wait(c, pad);
        }
        if (frame == nullptr || frame->result != 32) {
            // Short or failed: an idle pad.
            s.buttons = 0;
            for (int32_t& v : s.sticks) {
                v = 128;
            }
            memset(s.pressure, 0, sizeof s.pressure);
            continue;
        }
        const uint8_t* b = frame->out.data();
        // Frame bits are 0 when pressed, so the big-endian word is inverted: bytes 00 79 FF FE
        // give 0x0079FFFE, then 0xFF860001.
        s.buttons = ~(static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
                      static_cast<uint32_t>(b[2]) << 8 | b[3]);
        const bool digital = s.type == JOYPAD_TYPE_DIGITAL;
        // The frame holds stick2 in bytes 4-5 and stick1 in 6-7, hence the crossed order. A
        // digital pad reads as centred whatever those bytes hold.
        s.sticks[0] = digital ? 128 : b[6];
        s.sticks[1] = digital ? 128 : b[7];
        s.sticks[2] = digital ? 128 : b[4];
        s.sticks[3] = digital ? 128 : b[5];
        memcpy(s.pressure, b + 8, 12);
    }
}

// The readers, against the snapshot when this input took one, and their ranges always.
void check_readers(int port) {
    const snapshot& s = g_library.pads[port];
    const int32_t type = quorin_get_joypad_type(port);
    check(type >= 0 && type <= 15, "type out of 0-15");

    uint8_t bytes[16];
    // The fill shows overruns: byte 12 must survive a write of 12 pressures. The float array uses
    // -7, outside the valid range, for the same purpose.
    memset(bytes, 0xA5, sizeof bytes);
    const uint32_t buttons = quorin_get_joypad_buttons(port, bytes, JOYPAD_PRESSURE_BYTES);
    check(bytes[12] == 0xA5, "pressure bytes written past 12");
    float floats[13];
    floats[12] = -7.0f;
    check(quorin_get_joypad_buttons(port, floats, JOYPAD_PRESSURE_FLOATS) == buttons,
          "button word changed between readers");
    check(floats[12] == -7.0f, "pressure floats written past 12");
    for (int k = 0; k < 12; ++k) {
        check(floats[k] >= 0.0f && floats[k] <= 1.0f, "pressure float out of [0, 1]");
        // Exact equality is intended, so the library must produce the same rounded quotient; a
        // byte of 255 gives exactly 1.
        check(floats[k] == static_cast<float>(bytes[k]) / 255.0f, "float differs from byte");
    }
    uint8_t untouched[16];
    memset(untouched, 0x5A, sizeof untouched);
    // Kinds that select neither pressure format must still return the button word and leave the
    // destination alone.
    for (int32_t kind : {0, 3, -1, INT32_MAX}) {
        check(quorin_get_joypad_buttons(port, untouched, kind) == buttons, "word by kind");
    }
    for (uint8_t b : untouched) {
        check(b == 0x5A, "another kind wrote pressures");
    }
    check(quorin_get_joypad_buttons(port, nullptr, JOYPAD_PRESSURE_FLOATS) == buttons,
          "word with null dst");

    float first[2], second[2];
    quorin_get_joypad_sticks(port, first, second);
    const float got[4] = {first[0], first[1], second[0], second[1]};
    for (float v : got) {
        check(v >= -1.0f && v <= 1.0f, "stick out of [-1, 1]");
    }
    // Without a snapshot from this input there are no expected values, so only ranges and
    // agreement between readers can be checked.
    if (!s.known) {
        return;
    }
    check(type == s.type, "type differs from the status read");
    check(buttons == s.buttons, "button word differs from the frame");
    check(memcmp(bytes, s.pressure, 12) == 0, "pressures differ from the frame");
    for (int k = 0; k < 4; ++k) {
        check(got[k] == padtest::expected_stick(s.sticks[k]), "stick differs from the frame");
    }
}

void check_initialize(cursor& c) {
    const int open_flags = O_RDONLY | O_NONBLOCK;
    g_library.fds.clear();
    for (int n = 0; n < 3; ++n) {
        const pademu::request& r = c.next(k_all_nodes[n], call::open, 0);
        // The C library may add O_LARGEFILE to the flags by itself, so that bit is ignored.
        check((static_cast<int>(r.code) & ~O_LARGEFILE) == open_flags, "open flags");
        g_library.node_open[n] = r.result >= 0;
        if (r.result >= 0) {
            g_library.fds.push_back(static_cast<int>(r.result));
        }
        if (n == 0) {
            continue;
        }
        const int port = n - 1;
        const node pad = k_all_nodes[n];
        not_busy_wait(c, pad);
        // Must come before mode_search, which may change the mode; check_shutdown expects this
        // offset to be restored.
        g_library.saved_offset[port] = current_offset_query(c, pad);
        not_busy_wait(c, pad);
        mode_search(c, pad, JOYPAD_TYPE_DUALSHOCK, 2);
        // Expected whether or not the search found the mode and sent a command.
        after_command(c, pad);
        one_request(c, pad, PADREQ_ACTUATOR_ALIGN, actuator_block(0, 1));
        after_command(c, pad);
        one_request(c, pad, PADREQ_ENTER_PRESSURE, {});
        after_command(c, pad);
    }
    // Only after both pads are set up, as it reads the status node and both pads together.
    snapshot_reads(c);
    g_library.open = true;
}

void check_shutdown(cursor& c) {
    for (int port = 0; port < 2; ++port) {
        const node pad = pademu::pad_node(port);
        one_request(c, pad, PADREQ_EXIT_PRESSURE, {});
        after_command(c, pad);
        one_request(c, pad, PADREQ_SET_ACTUATORS, actuator_block(0, 0));
        after_command(c, pad);
        one_request(c, pad, PADREQ_SET_MODE,
                    words({g_library.saved_offset[port], PAD_MODE_UNLOCK}));
        // Unlike the two commands before it, the mode restore is followed by the port-state wait
        // alone, with no finish wait.
        not_busy_wait(c, pad);
        if (g_library.node_open[pad_index(pad)]) {
            c.next(pad, call::close, 0);
        }
    }
    if (g_library.node_open[0]) {
        c.next(node::status, call::close, 0);
    }
    for (int n = 0; n < 3; ++n) {
        // The one descriptor left is the decoy the fuzz target itself holds on each node.
        check(pademu::open_descriptors(k_all_nodes[n]) == 1, "a node is still open after shutdown");
        // From here on, calls are expected to reach no node. The fds list is left in place because
        // the caller still compares this call's descriptors with it.
        g_library.node_open[n] = false;
    }
    g_library.open = false;
}

} // namespace oracle
