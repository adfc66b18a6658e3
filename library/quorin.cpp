// quorin: the pad library. Plain functions over a fixed two-entry table.
#include "quorin.h"

#include "ps2pad_driver.h"

#include <assert.h>
#include <fcntl.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

// The public pad types are the identifiers the driver reports.
static_assert(JOYPAD_TYPE_DIGITAL == PAD_MODE_ID_DIGITAL, "pad type");
static_assert(JOYPAD_TYPE_ANALOG == PAD_MODE_ID_ANALOG, "pad type");
static_assert(JOYPAD_TYPE_DUALSHOCK == PAD_MODE_ID_DUALSHOCK, "pad type");

namespace {

// One entry per port, indexed by port number. quorin_update rewrites every field below the first
// two, and the readers only hand those out, so they return the same values until the next update.
// The descriptor and the saved offset last from configuration to quorin_shutdown.
struct joypad_state {
    int32_t fd;
    // An index into the pad's mode table, not a mode identifier.
    int32_t saved_mode_offset;
    uint8_t port_status[4];
    uint32_t buttons;
    int32_t stick1_x;
    int32_t stick1_y;
    int32_t stick2_x;
    int32_t stick2_y;
    uint8_t pressure[12];
};

// Descriptors start at -1 so that a call before quorin_initialize never reaches a
// descriptor of the caller's (0 is standard input).
joypad_state g_joypads[JOYPAD_MAX_PORTS] = {{-1, 0, {0, 0, 0, 0}, 0, 0, 0, 0, 0, {0}},
                                            {-1, 0, {0, 0, 0, 0}, 0, 0, 0, 0, 0, {0}}};
int32_t g_joy_status_fd = -1;

const char* const k_pad_devices[JOYPAD_MAX_PORTS] = {PAD_PORT0_DEVICE, PAD_PORT1_DEVICE};

const int k_stick_centre = 128;
const int k_stick_low = 127 - JOYPAD_STICK_DEAD_ZONE;
const int k_stick_high = 128 + JOYPAD_STICK_DEAD_ZONE;

// The assert vanishes in a build with NDEBUG, so the caller must pass 0 or 1.
joypad_state& entry(int32_t port) {
    assert(port >= 0 && port < JOYPAD_MAX_PORTS);
    return g_joypads[port];
}

// On a descriptor of -1 ioctl fails at once and leaves arg untouched. The callers rely on this:
// they preset their answer and need no check that the node is open.
int pad_request(int32_t port, uint32_t code, void* arg) {
    return ioctl(entry(port).fd, code, arg);
}

int32_t query_mode_info(int32_t port, int32_t first, int32_t second) {
    pad_info_query query = {first, second, 0};
    pad_request(port, PADREQ_MODE_INFO, &query);
    return query.answer;
}

// The caller picks what an unanswered query gives: 0 for the counts, -1 for an entry lookup, where
// 0 must stay distinguishable from no answer.
int32_t query_actuator_info(int32_t port, int32_t first, int32_t second, int32_t preset) {
    pad_info_query query = {first, second, preset};
    pad_request(port, PADREQ_ACTUATOR_INFO, &query);
    return query.answer;
}

// Sends the whole 36-byte record, the size encoded in both actuator request codes. Only the first
// two data bytes vary.
void send_actuator_block(int32_t port, uint32_t code, uint8_t byte0, uint8_t byte1) {
    pad_actuator_block block;
    block.count = 6;
    memset(block.data, 0xFF, sizeof block.data);
    block.data[0] = byte0;
    block.data[1] = byte1;
    pad_request(port, code, &block);
}

// Drops the answer of the first wait, so a failed command does not stop the sequence it belongs
// to. Both waits end on a failed request, so a port whose node is not open passes straight
// through.
void wait_after_command(int32_t port) {
    quorin_wait_for_finish(port);
    quorin_wait_for_not_busy(port);
}

// The divisors differ because 127 lies 127 steps above raw 0 but 128 below raw 255; this way both
// ends reach exactly 1 in size. Raw 64 gives -63/127, about -0.496; raw 200 gives 73/128, about
// 0.570.
float normalise_stick(int32_t v) {
    if (v < k_stick_low) {
        return static_cast<float>(v - 127) / 127.0f;
    }
    if (v > k_stick_high) {
        return static_cast<float>(v - 127) / 128.0f;
    }
    return 0.0f;
}

} // namespace

extern "C" {

int32_t quorin_num_supported_joypads(void) {
    int count = -1;
    ioctl(g_joy_status_fd, PADREQ_PAD_COUNT, &count);
    return count;
}

int32_t quorin_get_joypad_status(int32_t port) {
    int state = JOYPAD_STATUS_NOT_CONNECTED;
    if (pad_request(port, PADREQ_PORT_STATE, &state) < 0) {
        // A node that is absent or gone has no pad in it; never "busy", so waits end.
        return JOYPAD_STATUS_NOT_CONNECTED;
    }
    return state;
}

int32_t quorin_wait_for_finish(int32_t port) {
    int state;
    do {
        // Set again on each turn, so a request that succeeds without writing counts as busy
        // instead of repeating an older answer.
        state = PAD_REQUEST_BUSY;
        if (pad_request(port, PADREQ_REQUEST_STATE, &state) < 0) {
            return -1; // the preset would read "busy" forever
        }
    } while (state == PAD_REQUEST_BUSY);
    return state;
}

void quorin_wait_for_not_busy(int32_t port) {
    while (quorin_get_joypad_status(port) == JOYPAD_STATUS_BUSY) {
    }
}

void quorin_update(void) {
    // Zeroed first: entries a short read leaves out read as "no pad" (type 0).
    uint8_t status[PAD_STATUS_READ_BYTES] = {0};
    read(g_joy_status_fd, status, sizeof status);

    for (int32_t port = 0; port < JOYPAD_MAX_PORTS; ++port) {
        joypad_state& pad = g_joypads[port];
        // Must come before the frame is decoded, since the type check below reads byte 3 of this
        // copy. Port 0 takes bytes 0 to 3, port 1 bytes 4 to 7.
        memcpy(pad.port_status, status + 4 * port, sizeof pad.port_status);

        pad_data_frame frame;
        memset(&frame, 0, sizeof frame);
        ssize_t got = read(pad.fd, &frame, sizeof frame);
        // Runs for a failed or short read too; only the byte count decides below whether the frame
        // is used.
        quorin_wait_for_finish(port);

        if (got != static_cast<ssize_t>(sizeof frame)) {
            // No frame: an idle pad, not one with every button held.
            pad.buttons = 0;
            pad.stick1_x = pad.stick1_y = pad.stick2_x = pad.stick2_y = k_stick_centre;
            memset(pad.pressure, 0, sizeof pad.pressure);
            continue;
        }

        const uint8_t* b = frame.bytes;
        // The frame clears a bit for a pressed button, hence the inversion: bytes 2 and 3 of 0xFF
        // 0xBF give 0x0040, cross. Bytes 0 and 1 are inverted into bits 16-31 as well, so test the
        // word with button masks, not against zero.
        pad.buttons = ~((static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
                        (static_cast<uint32_t>(b[2]) << 8) | static_cast<uint32_t>(b[3]));
        if (quorin_get_joypad_type(port) == JOYPAD_TYPE_DIGITAL) {
            pad.stick1_x = pad.stick1_y = pad.stick2_x = pad.stick2_y = k_stick_centre;
        } else {
            // The frame carries stick 2 before stick 1.
            pad.stick2_x = b[4];
            pad.stick2_y = b[5];
            pad.stick1_x = b[6];
            pad.stick1_y = b[7];
        }
        memcpy(pad.pressure, b + 8, sizeof pad.pressure);
    }
}

int32_t quorin_get_joypad_type(int32_t port) {
    return entry(port).port_status[3] >> 4;
}

uint32_t quorin_get_joypad_buttons(int32_t port, void* dst, int32_t kind) {
    const joypad_state& pad = entry(port);
    if (dst != nullptr) {
        // dst needs room for 12 bytes here, or for 12 floats in the other case.
        if (kind == JOYPAD_PRESSURE_BYTES) {
            memcpy(dst, pad.pressure, sizeof pad.pressure);
        } else if (kind == JOYPAD_PRESSURE_FLOATS) {
            float* out = static_cast<float*>(dst);
            for (int k = 0; k < 12; ++k) {
                out[k] = static_cast<float>(pad.pressure[k]) / 255.0f;
            }
        }
    }
    return pad.buttons;
}

void quorin_get_joypad_sticks(int32_t port, float* first, float* second) {
    first[0] = first[1] = second[0] = second[1] = 0.0f;
    const joypad_state& pad = entry(port);
    first[0] = normalise_stick(pad.stick1_x);
    first[1] = normalise_stick(pad.stick1_y);
    second[0] = normalise_stick(pad.stick2_x);
    second[1] = normalise_stick(pad.stick2_y);
}

void quorin_get_joypad_stick_bytes(int32_t port, uint8_t* first, uint8_t* second) {
    const joypad_state& pad = entry(port);
    first[0] = static_cast<uint8_t>(pad.stick1_x);
    first[1] = static_cast<uint8_t>(pad.stick1_y);
    second[0] = static_cast<uint8_t>(pad.stick2_x);
    second[1] = static_cast<uint8_t>(pad.stick2_y);
}

int quorin_joypad_supports_pressure(int32_t port) {
    int supported = 0;
    pad_request(port, PADREQ_PRESSURE_INFO, &supported);
    return supported == 1 ? 1 : 0;
}

void quorin_enter_joypad_pressure_mode(int32_t port) {
    pad_request(port, PADREQ_ENTER_PRESSURE, nullptr);
}

void quorin_exit_joypad_pressure_mode(int32_t port) {
    pad_request(port, PADREQ_EXIT_PRESSURE, nullptr);
}

int quorin_get_joypad_num_modes(int32_t port) {
    return query_mode_info(port, PAD_MODE_INFO_TABLE, -1);
}

// An offset of -1 sends the same request as quorin_get_joypad_num_modes and so gives the count,
// not a mode.
int quorin_get_joypad_mode(int32_t port, int offset) {
    return query_mode_info(port, PAD_MODE_INFO_TABLE, offset);
}

int quorin_get_joypad_mode_offset(int32_t port) {
    return query_mode_info(port, PAD_MODE_INFO_CURRENT_OFFSET, -1);
}

void quorin_set_joypad_mode_offset(int32_t port, int offset, int kind) {
    // Only an explicit lock request locks; any other kind leaves the mode unlocked.
    pad_mode_setting setting = {offset, kind == 2 ? PAD_MODE_LOCK : PAD_MODE_UNLOCK};
    pad_request(port, PADREQ_SET_MODE, &setting);
}

int quorin_set_joypad_mode(int32_t port, int mode, int kind) {
    int count = quorin_get_joypad_num_modes(port);
    for (int offset = 0; offset < count; ++offset) {
        // Built here rather than through quorin_get_joypad_mode, which turns a failed request into
        // 0 and would hide where the table ends.
        pad_info_query query = {PAD_MODE_INFO_TABLE, offset, 0};
        if (pad_request(port, PADREQ_MODE_INFO, &query) < 0) {
            // Past the driver's table: a count it cannot back (up to 2^31) would keep the
            // search going for hours.
            return 0;
        }
        if (query.answer == mode) {
            quorin_set_joypad_mode_offset(port, offset, kind);
            return 1;
        }
    }
    return 0;
}

int quorin_get_joypad_num_actuators(int32_t port) {
    return query_actuator_info(port, -1, 0, 0);
}

int quorin_get_joypad_num_actuator_lists(int32_t port) {
    return query_actuator_info(port, -1, 0, 0);
}

int quorin_get_joypad_num_actuators_in_list(int32_t port, int list) {
    return query_actuator_info(port, list, -1, 0);
}

int quorin_get_joypad_actuator_in_list(int32_t port, int list, int index) {
    return query_actuator_info(port, list, index, -1);
}

void quorin_enable_joypad_actuators(int32_t port, int first, int second) {
    uint8_t byte0 = first != 0 ? 0 : 0xFF;
    // The second motor takes the next free number: flags 1,1 give bytes 0 and 1; flags 0,1 give
    // 0xFF and 0; flags 1,0 give 0 and 0xFF.
    uint8_t byte1 = second == 0 ? 0xFF : (first != 0 ? 1 : 0);
    send_actuator_block(port, PADREQ_ACTUATOR_ALIGN, byte0, byte1);
}

void quorin_set_joypad_actuators(int32_t port, uint8_t first, uint8_t second) {
    send_actuator_block(port, PADREQ_SET_ACTUATORS, first > 1 ? 1 : first, second);
}

void quorin_initialize(void) {
    g_joy_status_fd = open(PAD_STATUS_DEVICE, O_RDONLY | O_NONBLOCK);
    memset(g_joypads, 0, sizeof g_joypads);
    // The memset left both descriptors at 0, which is standard input; they must be -1 before any
    // request is made.
    g_joypads[0].fd = g_joypads[1].fd = -1; // not yet opened

    for (int32_t port = 0; port < JOYPAD_MAX_PORTS; ++port) {
        joypad_state& pad = g_joypads[port];
        // Stored before configuring, because each request finds its descriptor through the table.
        pad.fd = open(k_pad_devices[port], O_RDONLY | O_NONBLOCK);
        quorin_configure_port(port);
    }
    quorin_update();
}

void quorin_configure_port(int32_t port) {
    joypad_state& pad = entry(port);
    quorin_wait_for_not_busy(port);
    // Read before the mode switch; afterwards it would name the new mode and quorin_shutdown would
    // restore that. Configuring a port again overwrites the earlier value.
    pad.saved_mode_offset = quorin_get_joypad_mode_offset(port);
    quorin_wait_for_not_busy(port);
    // The result is ignored: a pad without this mode still goes through the remaining steps.
    quorin_set_joypad_mode(port, JOYPAD_TYPE_DUALSHOCK, 2);
    wait_after_command(port);
    quorin_enable_joypad_actuators(port, 1, 1);
    wait_after_command(port);
    quorin_enter_joypad_pressure_mode(port);
    wait_after_command(port);
}

void quorin_shutdown(void) {
    for (int32_t port = 0; port < JOYPAD_MAX_PORTS; ++port) {
        joypad_state& pad = g_joypads[port];
        quorin_exit_joypad_pressure_mode(port);
        wait_after_command(port);
        quorin_set_joypad_actuators(port, 0, 0);
        wait_after_command(port);
        // Kind 1 sends the unlock code, releasing the lock set by quorin_configure_port.
        quorin_set_joypad_mode_offset(port, pad.saved_mode_offset, 1);
        quorin_wait_for_not_busy(port);
        if (pad.fd >= 0) {
            close(pad.fd);
            // Makes later requests fail instead of reaching an unrelated file that was given the
            // same number, and lets a second shutdown skip the close.
            pad.fd = -1;
        }
    }
    if (g_joy_status_fd >= 0) {
        close(g_joy_status_fd);
        g_joy_status_fd = -1;
    }
}

} // extern "C"
