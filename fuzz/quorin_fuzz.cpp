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
#include "oracle.h"
#include "pad_nodes.h"
#include "pademu.h"
#include "ps2pad_driver.h"
#include "quorin.h"

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <iterator>
#include <unistd.h>
#include <vector>

namespace {

using oracle::check;
using oracle::cursor;
using oracle::g_library;
using pademu::call;
using pademu::node;
using padtest::k_all_nodes;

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

// The target's own state; what it knows of the library is the oracle's.
struct fuzz_state {
    input answers;
    int decoys[3] = {-1, -1, -1}; // nodes the target itself holds open
    std::vector<int> seen_fds;    // descriptors the driver saw during the current call
    oracle::log_t log;            // the driver's log of the current call, taken after it
};

fuzz_state g;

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

// The arguments of one step: the port from the first byte, the other two as they come.
struct op_args {
    int32_t port;
    node pad; // the port's node
    uint8_t b, c3;
    int8_t sb, sc; // b and c3, signed
};

// A library call and what the log of the driver calls it makes must hold. `call` returns the
// call's result (0 for a call that returns nothing); `expect` checks it against the log.
struct library_op {
    const char* name;
    int32_t (*call)(const op_args&);
    void (*expect)(cursor&, const op_args&, int32_t result);
};

void nothing(cursor&, const op_args&, int32_t) {}

// Indexed by operation number, which the stored corpus depends on: append, never reorder.
// Op 0 starts the library, or stops it once started (k_shutdown).
const library_op k_library_ops[] = {
    {"quorin_initialize",
     [](const op_args&) {
         quorin_initialize();
         return 0;
     },
     [](cursor& c, const op_args&, int32_t) { oracle::check_initialize(c); }},
    {"quorin_num_supported_joypads", [](const op_args&) { return quorin_num_supported_joypads(); },
     [](cursor& c, const op_args&, int32_t result) {
         if (g_library.node_open[0]) {
             const pademu::request& r = c.next(node::status, call::ioctl, PADREQ_PAD_COUNT);
             check(oracle::word_at_byte(r.in, 0) == -1, "pad count preset");
             check(result == oracle::word_at_byte(r.out, 0), "pad count differs from the driver's");
         } else {
             check(result == -1, "pad count without a status node");
         }
     }},
    {"quorin_get_joypad_status", [](const op_args& x) { return quorin_get_joypad_status(x.port); },
     [](cursor& c, const op_args& x, int32_t result) {
         const pademu::request* r =
             oracle::one_request(c, x.pad, PADREQ_PORT_STATE, oracle::words({0}));
         const int32_t expected = r == nullptr || r->result < 0 ? JOYPAD_STATUS_NOT_CONNECTED
                                                                : oracle::word_at_byte(r->out, 0);
         check(result == expected, "port state differs from the driver's");
     }},
    {"quorin_wait_for_finish", [](const op_args& x) { return quorin_wait_for_finish(x.port); },
     [](cursor& c, const op_args& x, int32_t result) {
         check(result == oracle::finish_wait(c, x.pad), "finish wait result");
     }},
    {"quorin_wait_for_not_busy",
     [](const op_args& x) {
         quorin_wait_for_not_busy(x.port);
         return 0;
     },
     [](cursor& c, const op_args& x, int32_t) { oracle::not_busy_wait(c, x.pad); }},
    {"quorin_update",
     [](const op_args&) {
         quorin_update();
         return 0;
     },
     [](cursor& c, const op_args&, int32_t) { oracle::snapshot_reads(c); }},
    // 6-8: the readers alone, which make no driver call (they are checked after every step).
    {"readers", [](const op_args&) { return 0; }, nothing},
    {"readers", [](const op_args&) { return 0; }, nothing},
    {"readers", [](const op_args&) { return 0; }, nothing},
    {"quorin_joypad_supports_pressure",
     [](const op_args& x) { return quorin_joypad_supports_pressure(x.port); },
     [](cursor& c, const op_args& x, int32_t result) {
         const pademu::request* r =
             oracle::one_request(c, x.pad, PADREQ_PRESSURE_INFO, oracle::words({0}));
         check(result == (r != nullptr && oracle::word_at_byte(r->out, 0) == 1 ? 1 : 0),
               "pressure support");
     }},
    {"quorin_enter_joypad_pressure_mode",
     [](const op_args& x) {
         quorin_enter_joypad_pressure_mode(x.port);
         return 0;
     },
     [](cursor& c, const op_args& x, int32_t) {
         oracle::one_request(c, x.pad, PADREQ_ENTER_PRESSURE, {});
     }},
    {"quorin_exit_joypad_pressure_mode",
     [](const op_args& x) {
         quorin_exit_joypad_pressure_mode(x.port);
         return 0;
     },
     [](cursor& c, const op_args& x, int32_t) {
         oracle::one_request(c, x.pad, PADREQ_EXIT_PRESSURE, {});
     }},
    {"quorin_get_joypad_num_modes",
     [](const op_args& x) { return quorin_get_joypad_num_modes(x.port); },
     [](cursor& c, const op_args& x, int32_t result) {
         check(result == oracle::info_query(c, x.pad, PADREQ_MODE_INFO, PAD_MODE_INFO_TABLE, -1, 0),
               "mode count");
     }},
    {"quorin_get_joypad_mode",
     [](const op_args& x) { return quorin_get_joypad_mode(x.port, x.sb); },
     [](cursor& c, const op_args& x, int32_t result) {
         check(result ==
                   oracle::info_query(c, x.pad, PADREQ_MODE_INFO, PAD_MODE_INFO_TABLE, x.sb, 0),
               "mode at offset");
     }},
    {"quorin_get_joypad_mode_offset",
     [](const op_args& x) { return quorin_get_joypad_mode_offset(x.port); },
     [](cursor& c, const op_args& x, int32_t result) {
         check(result == oracle::current_offset_query(c, x.pad), "current offset");
     }},
    {"quorin_set_joypad_mode_offset",
     [](const op_args& x) {
         quorin_set_joypad_mode_offset(x.port, x.sb, x.c3 % 4);
         return 0;
     },
     [](cursor& c, const op_args& x, int32_t) {
         oracle::one_request(
             c, x.pad, PADREQ_SET_MODE,
             oracle::words({x.sb, x.c3 % 4 == 2 ? PAD_MODE_LOCK : PAD_MODE_UNLOCK}));
     }},
    {"quorin_set_joypad_mode",
     [](const op_args& x) { return quorin_set_joypad_mode(x.port, x.b % 9, x.c3 % 4); },
     [](cursor& c, const op_args& x, int32_t result) {
         check(result == oracle::mode_search(c, x.pad, x.b % 9, x.c3 % 4), "mode search result");
     }},
    {"quorin_get_joypad_num_actuators",
     [](const op_args& x) { return quorin_get_joypad_num_actuators(x.port); },
     [](cursor& c, const op_args& x, int32_t result) {
         check(result == oracle::info_query(c, x.pad, PADREQ_ACTUATOR_INFO, -1, 0, 0),
               "actuator count");
     }},
    {"quorin_get_joypad_num_actuator_lists",
     [](const op_args& x) { return quorin_get_joypad_num_actuator_lists(x.port); },
     [](cursor& c, const op_args& x, int32_t result) {
         check(result == oracle::info_query(c, x.pad, PADREQ_ACTUATOR_INFO, -1, 0, 0),
               "actuator count");
     }},
    {"quorin_get_joypad_num_actuators_in_list",
     [](const op_args& x) { return quorin_get_joypad_num_actuators_in_list(x.port, x.sb); },
     [](cursor& c, const op_args& x, int32_t result) {
         check(result == oracle::info_query(c, x.pad, PADREQ_ACTUATOR_INFO, x.sb, -1, 0),
               "list length");
     }},
    {"quorin_get_joypad_actuator_in_list",
     [](const op_args& x) { return quorin_get_joypad_actuator_in_list(x.port, x.sb, x.sc); },
     [](cursor& c, const op_args& x, int32_t result) {
         check(result == oracle::info_query(c, x.pad, PADREQ_ACTUATOR_INFO, x.sb, x.sc, -1),
               "list entry");
     }},
    {"quorin_enable_joypad_actuators",
     [](const op_args& x) {
         quorin_enable_joypad_actuators(x.port, x.sb, x.sc);
         return 0;
     },
     [](cursor& c, const op_args& x, int32_t) {
         const uint8_t byte0 = x.sb != 0 ? 0 : 0xFF;
         const uint8_t byte1 = x.sc == 0 ? 0xFF : (x.sb != 0 ? 1 : 0);
         oracle::one_request(c, x.pad, PADREQ_ACTUATOR_ALIGN, oracle::actuator_block(byte0, byte1));
     }},
    {"quorin_set_joypad_actuators",
     [](const op_args& x) {
         quorin_set_joypad_actuators(x.port, x.b, x.c3);
         return 0;
     },
     [](cursor& c, const op_args& x, int32_t) {
         oracle::one_request(c, x.pad, PADREQ_SET_ACTUATORS,
                             oracle::actuator_block(x.b > 1 ? 1 : x.b, x.c3));
     }},
};

const library_op k_shutdown = {
    "quorin_shutdown",
    [](const op_args&) {
        quorin_shutdown();
        return 0;
    },
    [](cursor& c, const op_args&, int32_t) { oracle::check_shutdown(c); }};

// Operation numbers: the library calls first, then changes of the emulated pads, then more
// snapshots (so that a random input takes many).
const int k_library_op_count = static_cast<int>(std::size(k_library_ops));
const int k_emulator_ops = 36;
const int k_ops = 40;
const int k_update_op = 5;
static_assert(std::size(k_library_ops) == 23, "the corpus numbers the library calls 0-22");

// Ops 23-35: a change of the emulated pads, not checked.
void change_emulator(int op, const op_args& x) {
    const int32_t port = x.port;
    const uint8_t b = x.b, c3 = x.c3;
    const int8_t sb = x.sb;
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
        pademu::remove_node(k_all_nodes[b % 3], (c3 & 1) != 0);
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
        pademu::limit_reads(k_all_nodes[b % 3], (b >> 2) % 40 - 1,
                            (c3 & 1) ? pick(k_errors, c3 >> 1) : 0, (c3 >> 4) % 4);
        break;
    case 33:
        pademu::fail_requests(k_all_nodes[b % 3], pick(k_codes, b >> 2), pick(k_errors, c3),
                              c3 % 4 == 3 ? -1 : c3 % 4 + 1);
        break;
    case 34:
        // Finite: a queued answer of 2 keeps a wait going for one more poll only.
        pademu::queue_answer(k_all_nodes[b % 3], pick(k_codes, b >> 2), pick(k_words, c3));
        break;
    default:
        pademu::queue_read(k_all_nodes[b % 3], record_bytes(b % 3 == 0 ? 8 : 32, c3, b));
        break;
    }
}

// One step of the script: a library call (checked) or a change of the emulated pads.
void step(uint8_t op_byte, uint8_t a, uint8_t b, uint8_t c3) {
    const int op = op_byte % k_ops;
    const int32_t port = a & 1;
    const auto sb = static_cast<int8_t>(b), sc = static_cast<int8_t>(c3);
    const op_args args{port, pademu::pad_node(port), b, c3, sb, sc};
    if (op >= k_library_op_count && op < k_emulator_ops) {
        g_library.op = "emulator change";
        change_emulator(op, args);
        return;
    }
    const library_op& row = op == 0 && g_library.open
                                ? k_shutdown
                                : k_library_ops[op < k_library_op_count ? op : k_update_op];

    pademu::clear_log();
    g.seen_fds.clear();
    g_library.op = row.name;
    const int32_t result = row.call(args);
    oracle::log_t& log = g.log;
    pademu::take_log(log);
    g_library.log = &log;
    cursor c(log);
    row.expect(c, args, result);
    c.end();
    for (int fd : g.seen_fds) {
        bool mine = false;
        for (int lib : g_library.fds) {
            mine = mine || fd == lib;
        }
        check(mine, "call on a descriptor the library did not open");
    }
    if (!g_library.open) {
        g_library.fds.clear();
    }
    oracle::check_readers(0);
    oracle::check_readers(1);
    g_library.log = nullptr;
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
        for (uint8_t op = 1; op < k_library_op_count; ++op) {
            step(op, 0, 1, 1);
            step(op, 1, 0, 0);
        }
    }

    g_library.open = false;
    for (oracle::snapshot& s : g_library.pads) {
        s = oracle::snapshot(); // the snapshot left by an earlier input is not this input's
    }

    // A few calls before start-up: they must reach no node.
    const size_t before = (setup[2] >> 4) % 4;
    for (size_t k = 0; k < calls || k <= before; ++k) {
        if (k == before && !g_library.open) {
            step(0, 0, 0, 0); // quorin_initialize
        }
        if (k < calls) {
            uint8_t op = script.take(), a = script.take(), b = script.take(), c = script.take();
            step(op, a, b, c);
        }
    }
    if (g_library.open) {
        step(0, 0, 0, 0); // quorin_shutdown
    }
    for (int n = 0; n < 3; ++n) {
        check(fcntl(g.decoys[n], F_GETFD) >= 0, "the library closed a descriptor it did not open");
    }
    // Frees within the input what the input made the emulator hold (log, queues, faults):
    // libFuzzer looks for leaks in every input whose allocations and frees do not balance.
    pademu::reset();
    g.log = oracle::log_t();
    return 0;
}
