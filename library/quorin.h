/* quorin: game pads served by the ps2pad driver, two ports.
 *
 * Call quorin_initialize() once before anything else and quorin_shutdown() once at the end.
 * Every per-port function takes `port` first; it must be 0 or 1 and is not range-checked.
 * The library keeps no error state: queries return their preset when the driver answers
 * nothing, and commands return at once (frame them with the two waits). Each function below
 * names the driver requests it makes (PADREQ_* in the driver's terms, as a driver log shows
 * them) and what it gives when the driver fails or writes nothing.
 *
 * Threads and signals: the library keeps one process-wide table without locks, so call it
 * from one thread at a time. It allocates nothing and calls only open, read, ioctl and close,
 * so a signal handler may call it when the code it interrupted is not inside the library; the
 * readers (quorin_get_joypad_type, _buttons, _sticks, _stick_bytes) make no request, and from
 * a handler that interrupted quorin_update they may see a snapshot half taken.
 *
 * What start-up leaves, for tests that check it: the mode is set with kind 2, which locks it
 * (setting code 3, PAD_MODE_LOCK, in the driver's SET_MODE record; kind 1 sends code 2,
 * unlocked); pressure mode is entered after the mode change, since a mode change ends it.
 *
 * A pad unplugged and plugged again comes back in its own default mode (digital, for a
 * dual-shock pad), unconfigured: no dual-shock mode, actuators or pressure mode, since only
 * start-up configures. Meanwhile its port reads as empty (quorin_get_joypad_type gives 0).
 * A program that wants the pad as start-up left it waits for the port state to read
 * JOYPAD_STATUS_READY again, then calls quorin_configure_port(port). */
#ifndef QUORIN_H
#define QUORIN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define JOYPAD_MAX_PORTS 2

#define JOYPAD_STATUS_NOT_CONNECTED 0
#define JOYPAD_STATUS_READY 1
#define JOYPAD_STATUS_BUSY 2
#define JOYPAD_STATUS_ERROR 3

#define JOYPAD_TYPE_NEJICON 2
#define JOYPAD_TYPE_DIGITAL 4
#define JOYPAD_TYPE_ANALOG 5
#define JOYPAD_TYPE_DUALSHOCK 7

/* Bits of the button word (a set bit is a pressed button). */
#define JOYPAD_BUTTON_L2 0x0001
#define JOYPAD_BUTTON_R2 0x0002
#define JOYPAD_BUTTON_L1 0x0004
#define JOYPAD_BUTTON_R1 0x0008
#define JOYPAD_BUTTON_TRIANGLE 0x0010
#define JOYPAD_BUTTON_CIRCLE 0x0020
#define JOYPAD_BUTTON_CROSS 0x0040
#define JOYPAD_BUTTON_SQUARE 0x0080
#define JOYPAD_BUTTON_SELECT 0x0100
#define JOYPAD_BUTTON_L3 0x0200
#define JOYPAD_BUTTON_R3 0x0400
#define JOYPAD_BUTTON_START 0x0800
#define JOYPAD_BUTTON_UP 0x1000
#define JOYPAD_BUTTON_RIGHT 0x2000
#define JOYPAD_BUTTON_DOWN 0x4000
#define JOYPAD_BUTTON_LEFT 0x8000

/* Values of `kind` for quorin_get_joypad_buttons. The twelve pressure values it gives belong,
 * by index, to: 0 right, 1 left, 2 up, 3 down, 4 triangle, 5 circle, 6 cross, 7 square,
 * 8 L1, 9 R1, 10 L2, 11 R2 (select, start, L3 and R3 have none). A pad sends them only in
 * pressure mode, which quorin_initialize enters on a pad that has it. */
#define JOYPAD_PRESSURE_BYTES 1
#define JOYPAD_PRESSURE_FLOATS 2

/* Half-width of the stick dead zone: raw values 97 to 158 read as centred (0.0). Values
 * outside it are not rescaled: the first ones read -31/127 (about -0.244, raw 96) and
 * +32/128 (+0.25, raw 159), and the ends read exactly -1.0 (raw 0) and +1.0 (raw 255). */
#define JOYPAD_STICK_DEAD_ZONE 30

/* Start-up and shut-down. */

/* Opens the status node and both pad nodes, switches each pad to dual-shock mode (7) when its
 * mode table has it, enables both actuators, enters pressure mode, then takes a snapshot.
 * Requests: open of the three nodes (O_RDONLY | O_NONBLOCK), then quorin_configure_port for
 * each port, then quorin_update. A node that does not open leaves its descriptor at -1: every
 * request on it fails, and the port reads as empty. */
void quorin_initialize(void);
/* Configures the pad in `port` as quorin_initialize does after opening its node: remembers
 * its mode offset (the one quorin_shutdown restores), switches it to dual-shock mode (7) when
 * its mode table has it, enables both actuators and enters pressure mode, waiting after each
 * step. Takes no snapshot. For a pad plugged in after start-up, which comes back in its
 * default mode. Requests: PORT_STATE until not busy; MODE_INFO (current offset); PORT_STATE
 * until not busy; MODE_INFO for the count and each entry until mode 7; SET_MODE with the locking
 * code 3 and both waits; ACTUATOR_ALIGN and both waits; ENTER_PRESSURE and both waits. A failed
 * step is not retried. port: 0 or 1. */
void quorin_configure_port(int32_t port);
/* Leaves pressure mode, stops the actuators, restores the mode found at start-up and closes
 * the nodes. Safe to call when nothing is open. Requests for each port: EXIT_PRESSURE and both
 * waits, SET_ACTUATORS with 0 0 and both waits, SET_MODE (the saved offset, unlocked: code 2)
 * and the busy wait, then close; failures are ignored. */
void quorin_shutdown(void);

/* Ports and requests. */

/* Number of pads the driver reports (not limited to JOYPAD_MAX_PORTS); -1 if it answers
 * nothing. Requests: PAD_COUNT on the status node. */
int32_t quorin_num_supported_joypads(void);
/* Port state, JOYPAD_STATUS_*, as the driver reports it (other values pass through);
 * JOYPAD_STATUS_NOT_CONNECTED when the request fails. Requests: PORT_STATE. port: 0 or 1. */
int32_t quorin_get_joypad_status(int32_t port);
/* Polls until the port's last request no longer runs; returns the driver's first answer
 * other than 2, or -1 when the request fails. Requests: REQUEST_STATE, without a pause or a
 * limit, until it answers other than 2 or fails. port: 0 or 1. */
int32_t quorin_wait_for_finish(int32_t port);
/* Polls until the port state is anything but JOYPAD_STATUS_BUSY (a failed request ends it).
 * Requests: PORT_STATE, without a pause or a limit. port: 0 or 1. */
void quorin_wait_for_not_busy(int32_t port);

/* Input snapshot and readers. */

/* Takes a new snapshot of both ports: status entries, buttons, sticks, pressures.
 * Requests: an 8-byte read of the status node, then for each port a 32-byte read of its node
 * and quorin_wait_for_finish. A short status read leaves the missing entries at 0 (no pad);
 * a pad read that gives less than 32 bytes (no pad, a failure) reads as an idle pad: no
 * buttons, sticks centred, pressures 0. */
void quorin_update(void);
/* Pad type of the latest snapshot, 0 to 15 (JOYPAD_TYPE_* or unnamed); 0 without a pad.
 * No request. port: 0 or 1. */
int32_t quorin_get_joypad_type(int32_t port);
/* Button word of the latest snapshot (a set bit in bits 0-15 is a pressed button). With a
 * non-null dst, kind JOYPAD_PRESSURE_BYTES copies 12 pressure bytes and JOYPAD_PRESSURE_FLOATS
 * 12 floats from 0.0 to 1.0; any other kind writes nothing. No request. port: 0 or 1. */
uint32_t quorin_get_joypad_buttons(int32_t port, void* dst, int32_t kind);
/* Both sticks as {x, y} fractions from -1 to 1, 0.0 inside the dead zone (see
 * JOYPAD_STICK_DEAD_ZONE); first is stick 1 (the left one), second stick 2 (the right one).
 * x is negative to the left and y negative upwards, as the pad sends them (raw 0 is full left
 * or full up). A digital pad reads 0.0 on both. Neither pointer may be null. No request.
 * port: 0 or 1. */
void quorin_get_joypad_sticks(int32_t port, float* first, float* second);

/* Both sticks' raw bytes {x, y} of the latest snapshot (128 each for a digital pad or no
 * frame); first is stick 1, second stick 2. Neither pointer may be null. No request.
 * port: 0 or 1. */
void quorin_get_joypad_stick_bytes(int32_t port, uint8_t* first, uint8_t* second);

/* Pressure mode. */

/* 1 when the pad supports pressure sensitivity, else 0 (also when the request fails).
 * Requests: PRESSURE_INFO. port: 0 or 1. */
int quorin_joypad_supports_pressure(int32_t port);
/* Commands the pad into pressure mode; does not wait. Requests: ENTER_PRESSURE; a failure is
 * seen only in quorin_wait_for_finish's answer. port: 0 or 1. */
void quorin_enter_joypad_pressure_mode(int32_t port);
/* Commands the pad out of pressure mode; does not wait. Requests: EXIT_PRESSURE. A mode
 * change (SET_MODE) also ends pressure mode. port: 0 or 1. */
void quorin_exit_joypad_pressure_mode(int32_t port);

/* Modes. */

/* Number of entries in the pad's mode table; 0 if the driver answers nothing. Requests:
 * MODE_INFO (4, -1). port: 0 or 1. */
int quorin_get_joypad_num_modes(int32_t port);
/* Mode identifier at `offset` in the mode table; 0 if unanswered. Requests: MODE_INFO (4,
 * offset). port: 0 or 1. */
int quorin_get_joypad_mode(int32_t port, int offset);
/* Offset of the mode in force; 0 if unanswered. Requests: MODE_INFO (3, -1). port: 0 or 1. */
int quorin_get_joypad_mode_offset(int32_t port);
/* Switches to the mode at `offset`; kind 2 locks it (setting code 3 in the request), any other
 * kind leaves it unlocked (code 2). Does not wait. Requests: SET_MODE. The new mode starts
 * without pressure mode. port: 0 or 1. */
void quorin_set_joypad_mode_offset(int32_t port, int offset, int kind);
/* Switches to the lowest offset holding `mode` (see quorin_set_joypad_mode_offset for kind);
 * 1 once the request is sent, 0 when the table lacks it. The search ends at the first entry
 * the driver does not answer. Does not wait. Requests: MODE_INFO for the count and for each
 * entry up to the first match, then SET_MODE. port: 0 or 1. */
int quorin_set_joypad_mode(int32_t port, int mode, int kind);

/* Actuators. */

/* Number of actuators the driver reports; 0 if unanswered. Requests: ACTUATOR_INFO (-1, 0).
 * port: 0 or 1. */
int quorin_get_joypad_num_actuators(int32_t port);
/* Same request and answer as quorin_get_joypad_num_actuators. port: 0 or 1. */
int quorin_get_joypad_num_actuator_lists(int32_t port);
/* Driver's answer for actuator list `list`; 0 if unanswered. Requests: ACTUATOR_INFO (list,
 * -1). port: 0 or 1. */
int quorin_get_joypad_num_actuators_in_list(int32_t port, int list);
/* Driver's answer for entry `index` of list `list`; -1 if unanswered. Requests: ACTUATOR_INFO
 * (list, index). port: 0 or 1. */
int quorin_get_joypad_actuator_in_list(int32_t port, int list, int index);
/* Aligns the actuators: a non-zero flag enables the first or second motor. Does not wait.
 * Requests: ACTUATOR_ALIGN (count 6, data bytes 0 and 1 as set, the rest 0xff). port: 0 or 1. */
void quorin_enable_joypad_actuators(int32_t port, int first, int second);
/* Sets the motor outputs: first is on/off (values above 1 count as 1), second a level 0-255.
 * Does not wait. Requests: SET_ACTUATORS (count 6, data bytes 0 and 1, the rest 0xff).
 * port: 0 or 1. */
void quorin_set_joypad_actuators(int32_t port, uint8_t first, uint8_t second);

#ifdef __cplusplus
}
#endif

#endif
