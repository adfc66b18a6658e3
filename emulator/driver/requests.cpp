// The driver's requests, one row each: code, name, node, and how the driver answers it.
#include "driver/requests.h"

#include "ps2pad_driver.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace pademu {
namespace detail {
namespace {

// Port nodes are numbered from 1, so node value 1 selects ports[0]. The node must be a port's:
// pad_count, whose row is marked differently in the table, never comes here. The reference points
// into the driver's own state, so use it only while the lock is held.
port_model& port_of(request_call& c) REQUIRES(c.d.mu) {
    return c.d.ports[static_cast<int>(c.where) - 1];
}

// Copied byte by byte because the record is a plain byte pointer with no promised alignment. It
// overwrites the first four bytes and leaves the rest.
void put_word(request_call& c, int32_t word) {
    memcpy(c.record, &word, sizeof word);
}

// A command starts a request: "running" for a while, then its result.
int start_command(request_call& c, int32_t result) REQUIRES(c.d.mu) {
    port_model& p = port_of(c);
    // A refused command changes nothing on the port, so callers alter the mode, pressure or
    // actuator state only after a 0.
    if (p.request_pending > 0 || p.hung) {
        return EBUSY;
    }
    // On a stalled port the command is still accepted, but request_state then answers busy without
    // counting down, and later commands get EBUSY.
    p.hung = p.stalled;
    p.request_result = result;
    // With request_polls at 2, the next two unqueued REQUEST_STATE answers are busy and the third
    // gives the result. The busy count is separate and is run down by PORT_STATE.
    p.request_pending = c.d.request_polls;
    p.busy_pending = c.d.busy_polls;
    return 0;
}

int pad_count(request_call& c) REQUIRES(c.d.mu) {
    put_word(c, c.queued.value_or(c.d.pad_count));
    return 0;
}

int request_state(request_call& c) REQUIRES(c.d.mu) {
    port_model& p = port_of(c);
    int32_t word = p.request_result;
    // A queued answer comes first and uses up no pending poll, so the running request stays as far
    // from its end as before.
    if (c.queued) {
        word = *c.queued;
    } else if (p.hung) {
        word = PAD_REQUEST_BUSY;
    } else if (p.request_pending > 0) {
        --p.request_pending;
        word = PAD_REQUEST_BUSY;
    }
    put_word(c, word);
    return 0;
}

int port_state(request_call& c) REQUIRES(c.d.mu) {
    port_model& p = port_of(c);
    // Taken before the count drops, so this poll sees the port as it stood on arrival. Unlike in
    // request_state, a queued answer still uses up one busy poll.
    const int32_t word = port_state_now(p);
    if (p.busy_pending > 0) {
        --p.busy_pending;
    }
    put_word(c, c.queued.value_or(word));
    return 0;
}

int pressure_info(request_call& c) REQUIRES(c.d.mu) {
    put_word(c, c.queued.value_or(port_of(c).profile.pressure_supported ? 1 : 0));
    return 0;
}

// The answer word of an info query, or an errno for a query the pad does not answer.
template <typename F> int info_query(request_call& c, F answer) {
    pad_info_query query;
    memcpy(&query, c.record, sizeof query);
    // A queued answer skips the query's own checks, so even a query that would get EINVAL succeeds
    // with it. On an error the record is left as the caller sent it.
    if (c.queued) {
        query.answer = *c.queued;
    } else if (int error = answer(query)) {
        return error;
    }
    memcpy(c.record, &query, sizeof query);
    return 0;
}

int mode_info(request_call& c) REQUIRES(c.d.mu) {
    const port_model& p = port_of(c);
    return info_query(c, [&p](pad_info_query& query) {
        // Signed, so that comparing it with query.second involves no conversion to unsigned. With
        // two modes, a table query with second at -1 answers 2, 0 and 1 answer the entries, and 2
        // gets EINVAL.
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
        return 0;
    });
}

int actuator_info(request_call& c) REQUIRES(c.d.mu) {
    const port_model& p = port_of(c);
    return info_query(c, [&p](pad_info_query& query) {
        const auto& acts = p.profile.actuators;
        const int32_t count = static_cast<int32_t>(acts.size());
        // The first index is settled before the second is looked at, so acts is indexed only
        // within range. For one actuator, first -1 answers 1; first 0 with second -1 answers 4,
        // its number of bytes; first 0 with second 0 to 3 answers one byte.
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
        return 0;
    });
}

int set_mode(request_call& c) REQUIRES(c.d.mu) {
    port_model& p = port_of(c);
    pad_mode_setting setting;
    memcpy(&setting, c.record, sizeof setting);
    // Checked before the command starts: a bad setting gets EINVAL even while another request is
    // pending, and leaves no result to poll for.
    if (setting.offset < 0 || setting.offset >= static_cast<int32_t>(p.profile.modes.size()) ||
        (setting.setting != PAD_MODE_LOCK && setting.setting != PAD_MODE_UNLOCK)) {
        return EINVAL;
    }
    int err = start_command(c, PAD_REQUEST_COMPLETE);
    if (err == 0) {
        // The new mode holds from acceptance, while REQUEST_STATE may still answer busy.
        p.mode_offset = setting.offset;
        p.locked = setting.setting == PAD_MODE_LOCK;
        p.pressure_mode = false; // a new mode starts without pressure
        note_change(c.d);
    }
    return err;
}

int change_pressure(request_call& c) REQUIRES(c.d.mu) {
    port_model& p = port_of(c);
    // A pad that cannot do this still accepts the command: the call returns 0 and the failure
    // shows only as the request's result. Leaving pressure mode needs the same conditions as
    // entering it.
    bool ok = p.profile.pressure_supported && mode_id(p) == PAD_MODE_ID_DUALSHOCK;
    int err = start_command(c, ok ? PAD_REQUEST_COMPLETE : PAD_REQUEST_FAILED);
    if (err == 0 && ok) {
        // Both pressure requests share this answer; the code alone decides between on and off.
        p.pressure_mode = c.code == PADREQ_ENTER_PRESSURE;
        note_change(c.d);
    }
    return err;
}

int actuator_block(request_call& c) REQUIRES(c.d.mu) {
    port_model& p = port_of(c);
    bool ok = !p.profile.actuators.empty();
    int err = start_command(c, ok ? PAD_REQUEST_COMPLETE : PAD_REQUEST_FAILED);
    // The caller's block is read only once the command is accepted and the pad has actuators. All
    // 32 data bytes are kept whatever the count says, with the count stored beside them.
    if (err == 0 && ok) {
        pad_actuator_block block;
        memcpy(&block, c.record, sizeof block);
        if (c.code == PADREQ_ACTUATOR_ALIGN) {
            p.align_count = block.count;
            memcpy(p.align.data(), block.data, 32);
        } else {
            p.output_count = block.count;
            memcpy(p.output.data(), block.data, 32);
        }
        note_change(c.d);
    }
    return err;
}

// The table is read without the lock (names, the log); the answers run with it held. The
// analysis cannot follow a call through a pointer, so each answer states it.
const request_row k_requests[] = {
    {{PADREQ_PRESSURE_INFO, "PRESSURE_INFO", false}, true, pressure_info},
    {{PADREQ_ENTER_PRESSURE, "ENTER_PRESSURE", false}, true, change_pressure},
    {{PADREQ_EXIT_PRESSURE, "EXIT_PRESSURE", false}, true, change_pressure},
    {{PADREQ_REQUEST_STATE, "REQUEST_STATE", false}, false, request_state},
    {{PADREQ_PORT_STATE, "PORT_STATE", false}, false, port_state},
    {{PADREQ_ACTUATOR_INFO, "ACTUATOR_INFO", false}, true, actuator_info},
    {{PADREQ_MODE_INFO, "MODE_INFO", false}, true, mode_info},
    {{PADREQ_SET_MODE, "SET_MODE", false}, true, set_mode},
    {{PADREQ_ACTUATOR_ALIGN, "ACTUATOR_ALIGN", false}, true, actuator_block},
    {{PADREQ_SET_ACTUATORS, "SET_ACTUATORS", false}, true, actuator_block},
    {{PADREQ_PAD_COUNT, "PAD_COUNT", true}, false, pad_count},
};

} // namespace

// The row lives in a constant static table, so the pointer stays valid and can be read without the
// lock.
const request_row* find_request_row(uint32_t code) {
    for (const request_row& r : k_requests) {
        if (r.request.code == code) {
            return &r;
        }
    }
    return nullptr;
}

const request_row* request_rows_begin() {
    return std::begin(k_requests);
}

const request_row* request_rows_end() {
    return std::end(k_requests);
}

} // namespace detail
namespace {

// Two lowercase digits a byte, high half first, with no separators: bytes 10 and 255 give "0aff".
std::string hex(const record_bytes& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

} // namespace

// The requests are the driver's one table (driver/requests.cpp), with their answers.
const std::vector<known_request>& known_requests() {
    // Built on the first call and kept for the life of the program, in table order, so callers may
    // hold the reference.
    static const std::vector<known_request> all = [] {
        std::vector<known_request> requests;
        for (auto* r = detail::request_rows_begin(); r != detail::request_rows_end(); ++r) {
            requests.push_back(r->request);
        }
        return requests;
    }();
    return all;
}

// Reads the table itself, not known_requests(): the driver asks on every request, and a
// polling program must be able to check that it allocates nothing.
const known_request* find_request(uint32_t code) {
    const detail::request_row* r = detail::find_request_row(code);
    return r != nullptr ? &r->request : nullptr;
}

const char* request_name(uint32_t code) {
    const known_request* r = find_request(code);
    return r != nullptr ? r->name : nullptr;
}

std::string describe(const request& r) {
    // One scratch buffer, refilled for each piece and appended at once; snprintf cuts a longer
    // piece short rather than overrun it.
    char head[96];
    std::string s = node_name(r.where);
    s += ' ';
    s += call_name(r.what);
    switch (r.what) {
    case call::open:
        snprintf(head, sizeof head, " flags 0x%x", r.code);
        s += head;
        break;
    case call::read:
        snprintf(head, sizeof head, " %u", r.code);
        s += head;
        break;
    case call::ioctl: {
        const char* name = request_name(r.code);
        snprintf(head, sizeof head, " 0x%08x %s", r.code, name != nullptr ? name : "?");
        s += head;
        // A request with no input bytes shows its raw argument as a number instead.
        if (!r.in.empty()) {
            s += " in " + hex(r.in);
        } else {
            snprintf(head, sizeof head, " arg %llu", static_cast<unsigned long long>(r.arg));
            s += head;
        }
        if (!r.out.empty()) {
            s += " out " + hex(r.out);
        }
        break;
    }
    case call::close:
        break;
    }
    snprintf(head, sizeof head, " -> %ld", r.result);
    s += head;
    if (r.result < 0) {
        // The C library returns null for an error number it has no name for; the number itself is
        // then printed.
        const char* name = strerrorname_np(r.error);
        s += ' ';
        s += name != nullptr ? name : std::to_string(r.error);
    } else if (r.what == call::read && !r.out.empty()) {
        // A read's bytes follow its result, whereas an ioctl's output was already written before
        // the arrow.
        s += " " + hex(r.out);
    }
    return s;
}

} // namespace pademu
