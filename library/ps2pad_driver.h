/* The ps2pad driver's boundary: node paths, request codes and records.
 * Shared by the library and by the driver emulator, so both agree on every byte. */
#ifndef QUORIN_PS2PAD_DRIVER_H
#define QUORIN_PS2PAD_DRIVER_H

#include <stdint.h>

#define PAD_STATUS_DEVICE "/dev/ps2padstat"
#define PAD_PORT0_DEVICE "/dev/ps2pad00"
#define PAD_PORT1_DEVICE "/dev/ps2pad10"

/* MIPS Linux request encoding: bits 29-31 direction, 16-28 size, 8-15 type, 0-7 number.
 * Spelled out here rather than taken from the host's <sys/ioctl.h>, whose layout differs
 * on x86 and ARM; a MIPS build checks these against the target's macros. */
#define PADREQ_DIR_NONE 1u
#define PADREQ_DIR_READ 2u
#define PADREQ_DIR_WRITE 4u
#define PADREQ_TYPE 'p'
#define PADREQ_ENCODE(dir, size, nr)                                                               \
    ((uint32_t)(((uint32_t)(dir) << 29) | ((uint32_t)(size) << 16) |                               \
                ((uint32_t)PADREQ_TYPE << 8) | (uint32_t)(nr)))
#define PADREQ_CODE_DIR(code) (((uint32_t)(code) >> 29) & 0x7u)
#define PADREQ_CODE_SIZE(code) (((uint32_t)(code) >> 16) & 0x1fffu)
#define PADREQ_CODE_TYPE(code) (((uint32_t)(code) >> 8) & 0xffu)
#define PADREQ_CODE_NR(code) ((uint32_t)(code)&0xffu)

#define PADREQ_PRESSURE_INFO 0x40047000u
#define PADREQ_ENTER_PRESSURE 0x20007001u
#define PADREQ_EXIT_PRESSURE 0x20007002u
#define PADREQ_REQUEST_STATE 0x40047003u
#define PADREQ_PORT_STATE 0x40047004u
#define PADREQ_ACTUATOR_INFO 0xc00c7005u
#define PADREQ_MODE_INFO 0xc00c7007u
#define PADREQ_SET_MODE 0x80087008u
#define PADREQ_ACTUATOR_ALIGN 0x80247009u
#define PADREQ_SET_ACTUATORS 0x8024700au
#define PADREQ_PAD_COUNT 0x4004700bu

/* Answers of PADREQ_REQUEST_STATE. */
#define PAD_REQUEST_COMPLETE 0
#define PAD_REQUEST_FAILED 1
#define PAD_REQUEST_BUSY 2

/* First word of a PADREQ_MODE_INFO query. */
#define PAD_MODE_INFO_CURRENT_OFFSET 3
#define PAD_MODE_INFO_TABLE 4

/* Mode identifiers a pad reports; the digital and dual-shock ones change the frame's
 * length, the dual-shock one alone allows pressure mode. */
#define PAD_MODE_ID_DIGITAL 4
#define PAD_MODE_ID_ANALOG 5
#define PAD_MODE_ID_DUALSHOCK 7

/* Setting codes of PADREQ_SET_MODE. */
#define PAD_MODE_UNLOCK 2
#define PAD_MODE_LOCK 3

#define PAD_ACTUATOR_BLOCK_BYTES 32
#define PAD_DATA_FRAME_BYTES 32
#define PAD_STATUS_READ_BYTES 8

struct pad_port_status_entry {
    uint8_t bytes[4]; /* byte 3: pad type in the high nibble */
};

struct pad_data_frame {
    uint8_t bytes[PAD_DATA_FRAME_BYTES];
};

struct pad_info_query {
    int32_t first;
    int32_t second;
    int32_t answer;
};

struct pad_mode_setting {
    int32_t offset;
    int32_t setting;
};

struct pad_actuator_block {
    int32_t count;
    uint8_t data[PAD_ACTUATOR_BLOCK_BYTES];
};

#ifdef __cplusplus
#define PAD_STATIC_ASSERT static_assert
#else
#define PAD_STATIC_ASSERT _Static_assert
#endif

PAD_STATIC_ASSERT(sizeof(struct pad_port_status_entry) == 4, "status entry is 4 bytes");
PAD_STATIC_ASSERT(sizeof(struct pad_data_frame) == 32, "pad frame is 32 bytes");
PAD_STATIC_ASSERT(sizeof(struct pad_info_query) == 12, "info query is 12 bytes");
PAD_STATIC_ASSERT(sizeof(struct pad_mode_setting) == 8, "mode setting is 8 bytes");
PAD_STATIC_ASSERT(sizeof(struct pad_actuator_block) == 36, "actuator block is 36 bytes");

PAD_STATIC_ASSERT(PADREQ_PRESSURE_INFO == PADREQ_ENCODE(PADREQ_DIR_READ, 4, 0), "code");
PAD_STATIC_ASSERT(PADREQ_ENTER_PRESSURE == PADREQ_ENCODE(PADREQ_DIR_NONE, 0, 1), "code");
PAD_STATIC_ASSERT(PADREQ_EXIT_PRESSURE == PADREQ_ENCODE(PADREQ_DIR_NONE, 0, 2), "code");
PAD_STATIC_ASSERT(PADREQ_REQUEST_STATE == PADREQ_ENCODE(PADREQ_DIR_READ, 4, 3), "code");
PAD_STATIC_ASSERT(PADREQ_PORT_STATE == PADREQ_ENCODE(PADREQ_DIR_READ, 4, 4), "code");
PAD_STATIC_ASSERT(PADREQ_ACTUATOR_INFO == PADREQ_ENCODE(PADREQ_DIR_READ | PADREQ_DIR_WRITE, 12, 5),
                  "code");
PAD_STATIC_ASSERT(PADREQ_MODE_INFO == PADREQ_ENCODE(PADREQ_DIR_READ | PADREQ_DIR_WRITE, 12, 7),
                  "code");
PAD_STATIC_ASSERT(PADREQ_SET_MODE == PADREQ_ENCODE(PADREQ_DIR_WRITE, 8, 8), "code");
PAD_STATIC_ASSERT(PADREQ_ACTUATOR_ALIGN == PADREQ_ENCODE(PADREQ_DIR_WRITE, 36, 9), "code");
PAD_STATIC_ASSERT(PADREQ_SET_ACTUATORS == PADREQ_ENCODE(PADREQ_DIR_WRITE, 36, 10), "code");
PAD_STATIC_ASSERT(PADREQ_PAD_COUNT == PADREQ_ENCODE(PADREQ_DIR_READ, 4, 11), "code");

#if defined(__mips__) && defined(__linux__)
/* On the target, the kernel's own macros must give the very same numbers. */
#include <sys/ioctl.h>
PAD_STATIC_ASSERT(PADREQ_PRESSURE_INFO == _IOR('p', 0, int), "kernel code");
PAD_STATIC_ASSERT(PADREQ_ENTER_PRESSURE == _IO('p', 1), "kernel code");
PAD_STATIC_ASSERT(PADREQ_EXIT_PRESSURE == _IO('p', 2), "kernel code");
PAD_STATIC_ASSERT(PADREQ_REQUEST_STATE == _IOR('p', 3, int), "kernel code");
PAD_STATIC_ASSERT(PADREQ_PORT_STATE == _IOR('p', 4, int), "kernel code");
PAD_STATIC_ASSERT(PADREQ_ACTUATOR_INFO == _IOWR('p', 5, struct pad_info_query), "kernel code");
PAD_STATIC_ASSERT(PADREQ_MODE_INFO == _IOWR('p', 7, struct pad_info_query), "kernel code");
PAD_STATIC_ASSERT(PADREQ_SET_MODE == _IOW('p', 8, struct pad_mode_setting), "kernel code");
PAD_STATIC_ASSERT(PADREQ_ACTUATOR_ALIGN == _IOW('p', 9, struct pad_actuator_block), "kernel code");
PAD_STATIC_ASSERT(PADREQ_SET_ACTUATORS == _IOW('p', 10, struct pad_actuator_block), "kernel code");
PAD_STATIC_ASSERT(PADREQ_PAD_COUNT == _IOR('p', 11, int), "kernel code");
#endif

#endif
