// Fuzz target: the library against a driver whose answers, read lengths and failures come
// from the input, with the library's calls in the order the input gives them. After every
// call the emulator's log is checked against what the library promises whatever the driver
// says; a broken promise aborts with the call and the driver's log.
//
// Input:
//   bytes 0-7   the pads, the pad count, the timing and how many calls come before start-up
//   byte 8      the number of calls n that follow
//   4n bytes    the calls: operation, then three argument bytes
//   the rest    the driver's answers, one or more bytes a driver call, while they last. After
//               that the model answers, and its commands always finish, so no wait can spin
//               forever on this driver.
#include "pademu.h"
#include "ps2pad_driver.h"
#include "quorin.h"

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using pademu::call;
using pademu::node;
using log_t = std::vector<pademu::request>;

const node k_nodes[3] = {node::status, node::pad0, node::pad1};

struct input {
    const uint8_t* p = nullptr;
    size_t left = 0;
    bool empty() const { return left == 0; }
    uint8_t take() {
        if (left == 0) {
            return 0;
        }
        --left;
        return *p++;
    }
    uint32_t take32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            v = v << 8 | take();
        }
        return v;
    }
};

// What the readers must give, from the driver's log of the latest snapshot.
struct snapshot {
    bool known = false;
    int32_t type = 0;
    uint32_t buttons = 0;
    int32_t sticks[4] = {0, 0, 0, 0}; // stick1 x, y, stick2 x, y
    uint8_t pressure[12] = {0};
};

struct fuzz_state {
    input answers;
    int decoys[3] = {-1, -1, -1}; // nodes the target itself holds open
    bool open = false;            // between quorin_initialize and quorin_shutdown
    bool node_open[3] = {};       // which of the library's opens succeeded
    std::vector<int> library_fds;
    std::vector<int> seen_fds; // descriptors the driver saw during the current call
    int32_t saved_offset[2] = {0, 0};
    snapshot pads[2];
    const char* op = "";
    const log_t* log = nullptr;
};

fuzz_state g;

[[noreturn]] void fail(const char* what) {
    fprintf(stderr, "quorin_fuzz: %s: %s\n", g.op, what);
    if (g.log != nullptr) {
        for (const pademu::request& r : *g.log) {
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

int32_t word_at(const std::vector<uint8_t>& bytes, size_t at) {
    check(bytes.size() >= at + 4, "record too short");
    int32_t v;
    memcpy(&v, bytes.data() + at, 4);
    return v;
}

// The driver's side: answers from the input while it lasts.

const int32_t k_words[] = {0, 1, 2,  3,   4,    5,  7,         2,        -1,
                           6, 8, 15, 255, 0x79, 64, INT32_MIN, INT32_MAX};
const int k_errors[] = {EIO, EINVAL, ENODEV, EAGAIN, EBUSY, EFAULT, ENOTTY, EINTR};
// Frame and status bytes at the readers' edges: dead zone bounds, centres, type nibbles.
const uint8_t k_bytes[] = {0x00, 0xFF, 0x7F, 0x80, 96, 97, 158, 159, 0x41, 0x73, 0x79, 0x51, 0x01};

template <typename T, size_t N> T pick(const T (&table)[N], uint8_t b) {
    return table[b % N];
}

std::vector<uint8_t> record_bytes(size_t asked, uint8_t length_byte, uint32_t seed) {
    size_t n = asked;
    if (length_byte >= 0xF0) {
        n = asked + 8; // more than asked: the driver delivers only what fits
    } else if (length_byte >= 0x80) {
        n = (length_byte - 0x80) % (asked + 1);
    }
    std::vector<uint8_t> bytes(n);
    uint32_t x = seed * 2654435761u + 1;
    for (uint8_t& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = (x & 1) ? pick(k_bytes, static_cast<uint8_t>(x >> 1)) : static_cast<uint8_t>(x >> 8);
    }
    return bytes;
}

bool answer_call(int fd, const pademu::request& c, pademu::answer& out) {
    if (fd >= 0) {
        for (int decoy : g.decoys) {
            check(fd != decoy, "call on a descriptor the library did not open");
        }
        g.seen_fds.push_back(fd);
    }
    if (g.answers.empty()) {
        return false;
    }
    const uint8_t how = g.answers.take();
    switch (c.what) {
    case call::open:
        if (how % 8 != 0) {
            return false;
        }
        out.error = pick(k_errors, g.answers.take());
        return true;
    case call::read:
        switch (how % 8) {
        case 0:
        case 1:
        case 2:
            return false;
        case 3:
            out.error = pick(k_errors, g.answers.take());
            return true;
        default: {
            uint8_t length = g.answers.take();
            out.bytes = record_bytes(c.code, length, g.answers.take32());
            return true;
        }
        }
    case call::ioctl: {
        const uint8_t kind = how % 16;
        if (kind < 6) {
            return false;
        }
        if (kind < 8) {
            out.error = pick(k_errors, g.answers.take());
            return true;
        }
        out.word = kind < 14 ? pick(k_words, g.answers.take())
                             : (kind == 14 ? static_cast<int32_t>(g.answers.take32()) : 2);
        return true;
    }
    default:
        return false;
    }
}

// The library's side: what the log must hold.

struct cursor {
    const log_t& log;
    size_t i = 0;
    explicit cursor(const log_t& l) : log(l) {}
    bool done() const { return i == log.size(); }
    const pademu::request& peek() const {
        check(i < log.size(), "a driver call is missing");
        return log[i];
    }
    const pademu::request& next(node where, call what, uint32_t code) {
        const pademu::request& r = peek();
        check(r.where == where && r.what == what,
              "driver call on the wrong node or of the wrong kind");
        check(what == call::open || what == call::close || r.code == code, "unexpected request");
        ++i;
        return r;
    }
    void end() const { check(done(), "more driver calls than promised"); }
};

int pad_index(node n) {
    return static_cast<int>(n);
}

// A wait: polls while the answer is 2 and ends on anything else, a failure included.
int32_t finish_wait(cursor& c, node pad) {
    if (!g.node_open[pad_index(pad)]) {
        return -1;
    }
    for (;;) {
        const pademu::request& r = c.next(pad, call::ioctl, PADREQ_REQUEST_STATE);
        check(word_at(r.in, 0) == PAD_REQUEST_BUSY, "finish wait presets other than 2");
        if (r.result < 0) {
            return -1;
        }
        int32_t answer = word_at(r.out, 0);
        if (answer != PAD_REQUEST_BUSY) {
            return answer;
        }
    }
}

void not_busy_wait(cursor& c, node pad) {
    if (!g.node_open[pad_index(pad)]) {
        return;
    }
    for (;;) {
        const pademu::request& r = c.next(pad, call::ioctl, PADREQ_PORT_STATE);
        if (r.result < 0 || word_at(r.out, 0) != JOYPAD_STATUS_BUSY) {
            return;
        }
    }
}

void after_command(cursor& c, node pad) {
    finish_wait(c, pad);
    not_busy_wait(c, pad);
}

// One request whose argument record must hold `in`; returns it (nullptr: node not open).
const pademu::request* one_request(cursor& c, node where, uint32_t code,
                                   const std::vector<uint8_t>& in) {
    if (!g.node_open[pad_index(where)]) {
        return nullptr;
    }
    const pademu::request& r = c.next(where, call::ioctl, code);
    check(r.in == in, "request record differs from the one promised");
    return &r;
}

std::vector<uint8_t> words(std::initializer_list<int32_t> ws) {
    std::vector<uint8_t> out;
    for (int32_t w : ws) {
        uint8_t b[4];
        memcpy(b, &w, 4);
        out.insert(out.end(), b, b + 4);
    }
    return out;
}

std::vector<uint8_t> actuator_block(uint8_t byte0, uint8_t byte1) {
    std::vector<uint8_t> block = words({6});
    block.push_back(byte0);
    block.push_back(byte1);
    block.insert(block.end(), 30, 0xFF);
    return block;
}

// An info query: its record as promised, and the answer word as the driver left it.
int32_t info_query(cursor& c, node pad, uint32_t code, int32_t first, int32_t second,
                   int32_t preset) {
    const pademu::request* r = one_request(c, pad, code, words({first, second, preset}));
    return r == nullptr ? preset : word_at(r->out, 8);
}

// The second word of the current-offset query is the library's own choice.
int32_t current_offset_query(cursor& c, node pad) {
    if (!g.node_open[pad_index(pad)]) {
        return 0;
    }
    const pademu::request& r = c.next(pad, call::ioctl, PADREQ_MODE_INFO);
    check(word_at(r.in, 0) == PAD_MODE_INFO_CURRENT_OFFSET && word_at(r.in, 8) == 0,
          "current-offset query record");
    return word_at(r.out, 8);
}

int32_t mode_search(cursor& c, node pad, int32_t mode, int32_t kind) {
    int32_t count = info_query(c, pad, PADREQ_MODE_INFO, PAD_MODE_INFO_TABLE, -1, 0);
    // The search ends at the first entry the driver does not answer, so a count it cannot
    // back (up to 2^31) costs one failed request.
    for (int32_t offset = 0; offset < count; ++offset) {
        const pademu::request* r =
            one_request(c, pad, PADREQ_MODE_INFO, words({PAD_MODE_INFO_TABLE, offset, 0}));
        if (r == nullptr || r->result < 0) {
            return 0;
        }
        if (word_at(r->out, 8) == mode) {
            one_request(c, pad, PADREQ_SET_MODE,
                        words({offset, kind == 2 ? PAD_MODE_LOCK : PAD_MODE_UNLOCK}));
            return 1;
        }
    }
    return 0;
}

float stick_value(int32_t v) {
    if (v < 127 - JOYPAD_STICK_DEAD_ZONE) {
        return static_cast<float>(v - 127) / 127.0f;
    }
    if (v > 128 + JOYPAD_STICK_DEAD_ZONE) {
        return static_cast<float>(v - 127) / 128.0f;
    }
    return 0.0f;
}

// The snapshot's reads: status (if open), then each pad's read and finish wait.
void snapshot_reads(cursor& c) {
    uint8_t status[8] = {0}; // what the status read did not deliver reads as zero
    if (g.node_open[0]) {
        const pademu::request& r = c.next(node::status, call::read, 8);
        if (r.result > 0) {
            memcpy(status, r.out.data(), r.out.size());
        }
    }
    for (int port = 0; port < 2; ++port) {
        const node pad = pademu::pad_node(port);
        snapshot& s = g.pads[port];
        s.known = true;
        s.type = status[4 * port + 3] >> 4;
        const pademu::request* frame = nullptr;
        if (g.node_open[pad_index(pad)]) {
            frame = &c.next(pad, call::read, 32);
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
        s.buttons = ~(static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
                      static_cast<uint32_t>(b[2]) << 8 | b[3]);
        const bool digital = s.type == JOYPAD_TYPE_DIGITAL;
        s.sticks[0] = digital ? 128 : b[6];
        s.sticks[1] = digital ? 128 : b[7];
        s.sticks[2] = digital ? 128 : b[4];
        s.sticks[3] = digital ? 128 : b[5];
        memcpy(s.pressure, b + 8, 12);
    }
}

// The readers, against the snapshot when this input took one, and their ranges always.
void check_readers(int port) {
    const snapshot& s = g.pads[port];
    const int32_t type = quorin_get_joypad_type(port);
    check(type >= 0 && type <= 15, "type out of 0-15");

    uint8_t bytes[16];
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
        check(floats[k] == static_cast<float>(bytes[k]) / 255.0f, "float differs from byte");
    }
    uint8_t untouched[16];
    memset(untouched, 0x5A, sizeof untouched);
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
    if (!s.known) {
        return;
    }
    check(type == s.type, "type differs from the status read");
    check(buttons == s.buttons, "button word differs from the frame");
    check(memcmp(bytes, s.pressure, 12) == 0, "pressures differ from the frame");
    for (int k = 0; k < 4; ++k) {
        check(got[k] == stick_value(s.sticks[k]), "stick differs from the frame");
    }
}

void check_initialize(cursor& c) {
    const int open_flags = O_RDONLY | O_NONBLOCK;
    g.library_fds.clear();
    for (int n = 0; n < 3; ++n) {
        const pademu::request& r = c.next(k_nodes[n], call::open, 0);
        check((static_cast<int>(r.code) & ~O_LARGEFILE) == open_flags, "open flags");
        g.node_open[n] = r.result >= 0;
        if (r.result >= 0) {
            g.library_fds.push_back(static_cast<int>(r.result));
        }
        if (n == 0) {
            continue;
        }
        const int port = n - 1;
        const node pad = k_nodes[n];
        not_busy_wait(c, pad);
        g.saved_offset[port] = current_offset_query(c, pad);
        not_busy_wait(c, pad);
        mode_search(c, pad, JOYPAD_TYPE_DUALSHOCK, 2);
        after_command(c, pad);
        one_request(c, pad, PADREQ_ACTUATOR_ALIGN, actuator_block(0, 1));
        after_command(c, pad);
        one_request(c, pad, PADREQ_ENTER_PRESSURE, {});
        after_command(c, pad);
    }
    snapshot_reads(c);
}

void check_shutdown(cursor& c) {
    for (int port = 0; port < 2; ++port) {
        const node pad = pademu::pad_node(port);
        one_request(c, pad, PADREQ_EXIT_PRESSURE, {});
        after_command(c, pad);
        one_request(c, pad, PADREQ_SET_ACTUATORS, actuator_block(0, 0));
        after_command(c, pad);
        one_request(c, pad, PADREQ_SET_MODE, words({g.saved_offset[port], PAD_MODE_UNLOCK}));
        not_busy_wait(c, pad);
        if (g.node_open[pad_index(pad)]) {
            c.next(pad, call::close, 0);
        }
    }
    if (g.node_open[0]) {
        c.next(node::status, call::close, 0);
    }
    for (int n = 0; n < 3; ++n) {
        check(pademu::open_descriptors(k_nodes[n]) == 1, "a node is still open after shutdown");
        g.node_open[n] = false;
    }
}

pademu::pad_profile profile(uint8_t b) {
    pademu::pad_profile p = pademu::dualshock2();
    switch (b % 8) {
    case 1:
        return pademu::digital_pad();
    case 2:
        return pademu::analog_pad();
    case 4:
        p.modes = {7, 5, 7};
        p.mode_offset = 1;
        break;
    case 5:
        p.modes = {};
        break;
    case 6:
        p.pressure_supported = false;
        p.actuators.clear();
        break;
    case 7:
        p.modes = {5, 4, 7, 7};
        p.mode_offset = 3;
        break;
    default:
        break;
    }
    return p;
}

const int k_library_ops = 23;
const int k_emulator_ops = 36; // ops from k_library_ops on change the emulated pads
const int k_ops = 40;          // the rest take snapshots

// Requests the emulator's own faults and queued answers aim at.
const uint32_t k_codes[] = {0,
                            PADREQ_PORT_STATE,
                            PADREQ_REQUEST_STATE,
                            PADREQ_MODE_INFO,
                            PADREQ_ACTUATOR_INFO,
                            PADREQ_PAD_COUNT,
                            PADREQ_SET_MODE,
                            PADREQ_ENTER_PRESSURE,
                            PADREQ_PRESSURE_INFO};

// One step of the script: a library call (checked) or a change of the emulated pads.
void step(uint8_t op_byte, uint8_t a, uint8_t b, uint8_t c3) {
    const int op = op_byte % k_ops;
    const int32_t port = a & 1;
    const node pad = pademu::pad_node(port);
    const int8_t sb = static_cast<int8_t>(b);
    const int8_t sc = static_cast<int8_t>(c3);

    if (op >= k_library_ops && op < k_emulator_ops) {
        g.op = "emulator change";
        switch (op) {
        case 23:
            pademu::unplug(port);
            break;
        case 24:
            pademu::plug(port, profile(b));
            break;
        case 25:
            pademu::set_buttons(port, static_cast<uint16_t>(b | c3 << 8));
            break;
        case 26:
            pademu::set_stick(port, (b & 1) + 1, pick(k_bytes, b >> 1), pick(k_bytes, c3));
            break;
        case 27:
            pademu::remove_node(k_nodes[b % 3], (c3 & 1) != 0);
            break;
        case 28:
            pademu::set_pad_count(sb);
            break;
        case 29:
            pademu::set_timing(b % 4, c3 % 3);
            break;
        case 30:
            pademu::set_pressure(port, b % 14 - 1, pick(k_bytes, c3));
            break;
        case 31:
            pademu::set_frame_header(port, pick(k_bytes, b), pick(k_bytes, c3));
            break;
        case 32:
            pademu::limit_reads(k_nodes[b % 3], (b >> 2) % 40 - 1,
                                (c3 & 1) ? pick(k_errors, c3 >> 1) : 0, (c3 >> 4) % 4);
            break;
        case 33:
            pademu::fail_requests(k_nodes[b % 3], pick(k_codes, b >> 2), pick(k_errors, c3),
                                  c3 % 4 == 3 ? -1 : c3 % 4 + 1);
            break;
        case 34:
            // Finite: a queued answer of 2 keeps a wait going for one more poll only.
            pademu::queue_answer(k_nodes[b % 3], pick(k_codes, b >> 2), pick(k_words, c3));
            break;
        default:
            pademu::queue_read(k_nodes[b % 3], record_bytes(b % 3 == 0 ? 8 : 32, c3, b));
            break;
        }
        return;
    }

    pademu::clear_log();
    g.seen_fds.clear();
    int32_t result = 0;
    switch (op) {
    case 0:
        if (g.open) {
            g.op = "quorin_shutdown";
            quorin_shutdown();
        } else {
            g.op = "quorin_initialize";
            quorin_initialize();
        }
        break;
    case 1:
        g.op = "quorin_num_supported_joypads";
        result = quorin_num_supported_joypads();
        break;
    case 2:
        g.op = "quorin_get_joypad_status";
        result = quorin_get_joypad_status(port);
        break;
    case 3:
        g.op = "quorin_wait_for_finish";
        result = quorin_wait_for_finish(port);
        break;
    case 4:
        g.op = "quorin_wait_for_not_busy";
        quorin_wait_for_not_busy(port);
        break;
    case 5:
    case 36:
    case 37:
    case 38:
    case 39:
        g.op = "quorin_update";
        quorin_update();
        break;
    case 6:
    case 7:
    case 8:
        g.op = "readers";
        break;
    case 9:
        g.op = "quorin_joypad_supports_pressure";
        result = quorin_joypad_supports_pressure(port);
        break;
    case 10:
        g.op = "quorin_enter_joypad_pressure_mode";
        quorin_enter_joypad_pressure_mode(port);
        break;
    case 11:
        g.op = "quorin_exit_joypad_pressure_mode";
        quorin_exit_joypad_pressure_mode(port);
        break;
    case 12:
        g.op = "quorin_get_joypad_num_modes";
        result = quorin_get_joypad_num_modes(port);
        break;
    case 13:
        g.op = "quorin_get_joypad_mode";
        result = quorin_get_joypad_mode(port, sb);
        break;
    case 14:
        g.op = "quorin_get_joypad_mode_offset";
        result = quorin_get_joypad_mode_offset(port);
        break;
    case 15:
        g.op = "quorin_set_joypad_mode_offset";
        quorin_set_joypad_mode_offset(port, sb, c3 % 4);
        break;
    case 16:
        g.op = "quorin_set_joypad_mode";
        result = quorin_set_joypad_mode(port, b % 9, c3 % 4);
        break;
    case 17:
        g.op = "quorin_get_joypad_num_actuators";
        result = quorin_get_joypad_num_actuators(port);
        break;
    case 18:
        g.op = "quorin_get_joypad_num_actuator_lists";
        result = quorin_get_joypad_num_actuator_lists(port);
        break;
    case 19:
        g.op = "quorin_get_joypad_num_actuators_in_list";
        result = quorin_get_joypad_num_actuators_in_list(port, sb);
        break;
    case 20:
        g.op = "quorin_get_joypad_actuator_in_list";
        result = quorin_get_joypad_actuator_in_list(port, sb, sc);
        break;
    case 21:
        g.op = "quorin_enable_joypad_actuators";
        quorin_enable_joypad_actuators(port, sb, sc);
        break;
    default:
        g.op = "quorin_set_joypad_actuators";
        quorin_set_joypad_actuators(port, b, c3);
        break;
    }
    const log_t log = pademu::log();
    g.log = &log;
    cursor c(log);

    switch (op) {
    case 0:
        if (g.open) {
            check_shutdown(c);
        } else {
            check_initialize(c);
        }
        g.open = !g.open;
        break;
    case 1:
        if (g.node_open[0]) {
            const pademu::request& r = c.next(node::status, call::ioctl, PADREQ_PAD_COUNT);
            check(word_at(r.in, 0) == -1, "pad count preset");
            check(result == word_at(r.out, 0), "pad count differs from the driver's");
        } else {
            check(result == -1, "pad count without a status node");
        }
        break;
    case 2: {
        const pademu::request* r = one_request(c, pad, PADREQ_PORT_STATE, words({0}));
        const int32_t expected =
            r == nullptr || r->result < 0 ? JOYPAD_STATUS_NOT_CONNECTED : word_at(r->out, 0);
        check(result == expected, "port state differs from the driver's");
        break;
    }
    case 3:
        check(result == finish_wait(c, pad), "finish wait result");
        break;
    case 4:
        not_busy_wait(c, pad);
        break;
    case 5:
    case 36:
    case 37:
    case 38:
    case 39:
        snapshot_reads(c);
        break;
    case 9: {
        const pademu::request* r = one_request(c, pad, PADREQ_PRESSURE_INFO, words({0}));
        check(result == (r != nullptr && word_at(r->out, 0) == 1 ? 1 : 0), "pressure support");
        break;
    }
    case 10:
        one_request(c, pad, PADREQ_ENTER_PRESSURE, {});
        break;
    case 11:
        one_request(c, pad, PADREQ_EXIT_PRESSURE, {});
        break;
    case 12:
        check(result == info_query(c, pad, PADREQ_MODE_INFO, PAD_MODE_INFO_TABLE, -1, 0),
              "mode count");
        break;
    case 13:
        check(result == info_query(c, pad, PADREQ_MODE_INFO, PAD_MODE_INFO_TABLE, sb, 0),
              "mode at offset");
        break;
    case 14:
        check(result == current_offset_query(c, pad), "current offset");
        break;
    case 15:
        one_request(c, pad, PADREQ_SET_MODE,
                    words({sb, c3 % 4 == 2 ? PAD_MODE_LOCK : PAD_MODE_UNLOCK}));
        break;
    case 16:
        check(result == mode_search(c, pad, b % 9, c3 % 4), "mode search result");
        break;
    case 17:
    case 18:
        check(result == info_query(c, pad, PADREQ_ACTUATOR_INFO, -1, 0, 0), "actuator count");
        break;
    case 19:
        check(result == info_query(c, pad, PADREQ_ACTUATOR_INFO, sb, -1, 0), "list length");
        break;
    case 20:
        check(result == info_query(c, pad, PADREQ_ACTUATOR_INFO, sb, sc, -1), "list entry");
        break;
    case 21: {
        const uint8_t byte0 = sb != 0 ? 0 : 0xFF;
        const uint8_t byte1 = sc == 0 ? 0xFF : (sb != 0 ? 1 : 0);
        one_request(c, pad, PADREQ_ACTUATOR_ALIGN, actuator_block(byte0, byte1));
        break;
    }
    case 22:
        one_request(c, pad, PADREQ_SET_ACTUATORS, actuator_block(b > 1 ? 1 : b, c3));
        break;
    default:
        break;
    }
    c.end();
    for (int fd : g.seen_fds) {
        bool mine = false;
        for (int lib : g.library_fds) {
            mine = mine || fd == lib;
        }
        check(mine, "call on a descriptor the library did not open");
    }
    if (!g.open) {
        g.library_fds.clear();
    }
    check_readers(0);
    check_readers(1);
    g.log = nullptr;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Decoys: node descriptors the library must never use or close. The first takes
    // descriptor 0, where a library that started from zeroed descriptors would send the calls
    // made before quorin_initialize.
    close(0);
    for (int n = 0; n < 3; ++n) {
        const char* paths[3] = {PAD_STATUS_DEVICE, PAD_PORT0_DEVICE, PAD_PORT1_DEVICE};
        g.decoys[n] = open(paths[n], O_RDONLY);
        if (g.decoys[n] < 0) {
            fprintf(stderr, "quorin_fuzz: cannot open %s\n", paths[n]);
            abort();
        }
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    input in{data, size};
    uint8_t setup[8];
    for (uint8_t& s : setup) {
        s = in.take();
    }
    size_t calls = in.take();
    if (calls > in.left / 4) {
        calls = in.left / 4;
    }
    input script{in.p, calls * 4};
    g.answers = input{in.p + calls * 4, in.left - calls * 4};

    pademu::reset();
    pademu::set_answer_source(answer_call);
    if (setup[0] % 8 == 3) {
        pademu::unplug(0);
    } else {
        pademu::plug(0, profile(setup[0]));
    }
    if (setup[1] % 8 == 3) {
        pademu::unplug(1);
    } else {
        pademu::plug(1, profile(setup[1]));
    }
    pademu::set_timing(setup[2] % 4, (setup[2] >> 2) % 3);
    pademu::set_pad_count(static_cast<int8_t>(setup[3]));
    pademu::set_buttons(0, static_cast<uint16_t>(setup[4] | setup[5] << 8));
    pademu::set_buttons(1, static_cast<uint16_t>(setup[6] | setup[7] << 8));

    static bool fresh = true;
    if (fresh) {
        // A fresh process: every call before the first quorin_initialize must reach no node.
        // (Here rather than at start-up, so that libFuzzer's time-out covers it.)
        fresh = false;
        for (uint8_t op = 1; op < k_library_ops; ++op) {
            step(op, 0, 1, 1);
            step(op, 1, 0, 0);
        }
    }

    g.open = false;
    for (snapshot& s : g.pads) {
        s = snapshot(); // the snapshot left by an earlier input is not this input's
    }

    // A few calls before start-up: they must reach no node.
    const size_t before = (setup[2] >> 4) % 4;
    for (size_t k = 0; k < calls || k <= before; ++k) {
        if (k == before && !g.open) {
            step(0, 0, 0, 0); // quorin_initialize
        }
        if (k < calls) {
            uint8_t op = script.take(), a = script.take(), b = script.take(), c = script.take();
            step(op, a, b, c);
        }
    }
    if (g.open) {
        step(0, 0, 0, 0); // quorin_shutdown
    }
    for (int n = 0; n < 3; ++n) {
        check(fcntl(g.decoys[n], F_GETFD) >= 0, "the library closed a descriptor it did not open");
    }
    // Frees within the input what the input made the emulator hold (log, queues, faults):
    // libFuzzer looks for leaks in every input whose allocations and frees do not balance.
    pademu::reset();
    return 0;
}
