// pademu: an emulator of the ps2pad driver, for running and testing pad programs on any
// Linux machine. It answers the driver's three nodes inside the calling process; every
// other file call goes to the C library untouched.
//
// Linked into a test, drive it through this API. Preloaded (libpademu.so) into a program,
// drive it through the environment, a scenario file or the control socket (emulator/README.md).
#ifndef PADEMU_H
#define PADEMU_H

#include "quorin.h"
#include "record_bytes.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pademu {

enum class node : int { status = 0, pad0 = 1, pad1 = 2 };
enum class call : int { open, read, ioctl, close };

const char* node_name(node n);
const char* call_name(call c);
node pad_node(int port);

// One call on a node, as the driver saw it.
struct request {
    node where;
    call what;
    uint32_t code;    // ioctl: request code; read: bytes asked; open: flags
    uint64_t arg;     // ioctl: the argument as passed
    record_bytes in;  // ioctl: argument record before the call
    record_bytes out; // ioctl: argument record after; read: bytes delivered
    long result;      // what the call returned
    int error;        // errno when result < 0
};

// Buttons by their bit in the library's button word, in a namespace of their own so that
// `select` and the like do not hide the C library's functions of that name.
namespace button {
constexpr uint16_t l2 = JOYPAD_BUTTON_L2;
constexpr uint16_t r2 = JOYPAD_BUTTON_R2;
constexpr uint16_t l1 = JOYPAD_BUTTON_L1;
constexpr uint16_t r1 = JOYPAD_BUTTON_R1;
constexpr uint16_t triangle = JOYPAD_BUTTON_TRIANGLE;
constexpr uint16_t circle = JOYPAD_BUTTON_CIRCLE;
constexpr uint16_t cross = JOYPAD_BUTTON_CROSS;
constexpr uint16_t square = JOYPAD_BUTTON_SQUARE;
constexpr uint16_t select = JOYPAD_BUTTON_SELECT;
constexpr uint16_t l3 = JOYPAD_BUTTON_L3;
constexpr uint16_t r3 = JOYPAD_BUTTON_R3;
constexpr uint16_t start = JOYPAD_BUTTON_START;
constexpr uint16_t up = JOYPAD_BUTTON_UP;
constexpr uint16_t right = JOYPAD_BUTTON_RIGHT;
constexpr uint16_t down = JOYPAD_BUTTON_DOWN;
constexpr uint16_t left = JOYPAD_BUTTON_LEFT;
} // namespace button
// A request code the driver knows: its name (without PADREQ_) and the node that answers it.
struct known_request {
    uint32_t code;
    const char* name;
    bool status_node; // answered by the status node; the others by the two pad nodes
};
// Every request code the driver knows, one entry each.
const std::vector<known_request>& known_requests();
// The entry of a request code; nullptr for a code the driver does not know.
const known_request* find_request(uint32_t code);
// The name of a request code ("SET_MODE"); nullptr for a code the driver does not know.
const char* request_name(uint32_t code);

// Button bit for a name ("cross", "l1", "select", ...); 0 when unknown.
uint16_t button_by_name(const std::string& name);
// The name of one button bit; nullptr for a value that is not a single button.
const char* name_of_button(uint16_t button_bit);
// Pressure byte index (0-11) of a pressure-sensitive button; -1 for the others.
int pressure_index(uint16_t button_bit);

// What kind of pad sits in a port.
struct pad_profile {
    std::vector<int32_t> modes; // mode identifiers, by offset
    int32_t mode_offset = 0;    // offset in force when plugged
    bool pressure_supported = false;
    std::vector<std::array<int32_t, 4>> actuators; // per actuator: its four list entries
};
pad_profile dualshock2();  // modes {4, 7}, starts digital, pressure, two actuators
pad_profile digital_pad(); // modes {4}, no pressure, no actuators
pad_profile analog_pad();  // modes {4, 5}, no pressure, no actuators
// A named profile: "dualshock2" (or "dualshock"), "digital", "analog"; false if unknown.
bool profile_by_name(const std::string& name, pad_profile& out);
// A mode identifier by the name the command language gives it: "digital" (4), "analog" (5),
// "dualshock" (7); an identifier without a name is given as its number.
std::string mode_name(int32_t id);
bool mode_by_name(const std::string& name, int32_t& id); // false if unknown

// A port's pad as the driver holds it.
struct pad_view {
    bool connected;
    int32_t mode_offset;
    int32_t mode_id;
    bool mode_locked;
    bool pressure_mode;
    int32_t type; // high nibble of the status byte
    uint16_t pressed;
    std::array<uint8_t, 4> sticks; // frame bytes 4-7: right x, right y, left x, left y
    std::array<uint8_t, 12> pressure;
    int32_t align_count;
    std::array<uint8_t, 32> align;
    int32_t output_count;
    std::array<uint8_t, 32> output;
    int small_motor; // output byte aligned to actuator 0, -1 if none
    int large_motor; // output byte aligned to actuator 1, -1 if none
    bool stalled;
    uint64_t reads;    // reads of the pad node so far
    uint64_t requests; // reads and requests of the pad node so far
};

// Back to the start: logging on, two dual-shock pads plugged, pad count 2, default timing,
// no faults, empty log. Descriptors still open stay open.
void reset();

void set_pad_count(int32_t count);
void plug(int port, const pad_profile& profile);
void unplug(int port);

void set_buttons(int port, uint16_t pressed); // replaces the held set; pressures follow
void press(int port, uint16_t buttons);       // pressure 255 for sensitive buttons
void release(int port, uint16_t buttons);
// stick 1 is the left stick (frame bytes 6, 7), stick 2 the right one (bytes 4, 5).
void set_stick(int port, int stick, uint8_t x, uint8_t y);
void set_pressure(int port, int index, uint8_t value);
void set_frame_header(int port, uint8_t byte0, uint8_t byte1); // frame bytes 0 and 1

// Timing: after a command, PADREQ_REQUEST_STATE answers 2 for `request_polls` polls and
// PADREQ_PORT_STATE answers busy for `busy_polls` polls.
void set_timing(int request_polls, int busy_polls);
// While stalled, a command started on the port never ends: PADREQ_REQUEST_STATE answers 2
// until the stall is lifted. Requests already finished stay finished.
void stall(int port, bool on);

// The next request with this code on the node answers `value` instead of the model
// (int requests: the int; info queries: the answer word). Queued answers go in order.
void queue_answer(node where, uint32_t code, int32_t value);

// The next read of the node delivers these bytes (at most as many as asked) instead of the
// model's record; queued reads go in order.
void queue_read(node where, const std::vector<uint8_t>& bytes);

// Faults.
void set_node_absent(node where, bool absent); // open fails with ENOENT
void remove_node(node where, bool removed);    // calls on open descriptors fail with ENODEV
// Requests with `code` (0: any) fail with `error`, `times` times (-1: until cleared).
void fail_requests(node where, uint32_t code, int error, int times = -1);
// Reads deliver at most `max_bytes` (-1: whole record); with error != 0 they fail instead.
void limit_reads(node where, long max_bytes, int error = 0, int times = -1);
void clear_faults();

// Answers chosen call by call (for randomized tests). The source sees every open, read and
// ioctl on a node before the model: `fd` is the descriptor (-1 for an open) and `call` holds
// the node, the call, the code (read: bytes asked; open: flags) and, for an ioctl, the
// argument record in `in`. Returning false leaves the call to the model and its faults.
// Returning true answers it from `out` alone, and the model never sees the call:
//   out.error != 0  the call fails with that errno;
//   ioctl           succeeds: an int request reads out.word, an info query gets it as its
//                   answer word, a command changes nothing;
//   read            delivers out.bytes (at most as many as asked);
//   open            only a failure is taken; a success opens as usual.
// The source runs with the driver locked, so it must not call pademu. reset() removes it.
struct answer {
    int error = 0;
    int32_t word = 0;
    std::vector<uint8_t> bytes;
};
using answer_source = std::function<bool(int fd, const request& call, answer& out)>;
void set_answer_source(answer_source source);

// Inspection.
void set_logging(bool on);
std::vector<request> log();
// Moves the log so far into `into` and empties it; the two trade their room, so a caller that
// takes the log after every call copies and allocates nothing.
void take_log(std::vector<request>& into);
void clear_log();
pad_view view(int port);
int open_descriptors(node where); // descriptors of the node open right now
// A read, ioctl or close that was passed on to the C library: its descriptor is no open node.
struct foreign_call {
    call what;
    int fd;
    unsigned long code; // ioctl: request code; read: bytes asked; close: 0
};
// While on, passed-on calls are recorded (the first 256; the count goes on). Turning it on
// empties the record. Recording takes no lock and allocates nothing.
void record_foreign_calls(bool on);
std::vector<foreign_call> foreign_calls();
long foreign_call_count();
// Text line for a request, as written to PADEMU_LOG.
std::string describe(const request& r);

// Commands of the scenario and control language, one line at a time (emulator/README.md).
// Returns "" on success or an error text. `port` is the port the line acts on and may be
// changed by a "port" line. Lines that wait do so in the calling thread.
// A query line ("status") puts its answer in `reply`.
std::string run_command(const std::string& line, int& port, std::string* reply = nullptr);
// Checks every line of a scenario file without playing it; "" or "file:line: error".
std::string check_scenario(const std::string& path);
// Plays a scenario file in the calling thread; returns "" or "file:line: error".
std::string play_scenario(const std::string& path);

} // namespace pademu

#endif
