/*
 * Keeps one non-blocking descriptor on the driver's status device and turns each whole record read
 * from it into per-port pressure answers.
 */
#include "status_node.h"

#include "ps2pad_driver.h"

#include <fcntl.h>
#include <stdint.h>
#include <unistd.h>

namespace {

int g_fd = -1;
const int k_pressure_halfwords = 9; // buttons, sticks and the twelve pressures

} // namespace

bool open_status_node() {
    g_fd = open(PAD_STATUS_DEVICE, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    return g_fd >= 0;
}

void close_status_node() {
    if (g_fd >= 0) {
        close(g_fd);
        g_fd = -1;
    }
}

bool read_pressure_modes(std::optional<bool> out[2]) {
    uint8_t status[PAD_STATUS_READ_BYTES];
    out[0] = out[1] = std::nullopt;
    if (g_fd < 0 || read(g_fd, status, sizeof status) != static_cast<ssize_t>(sizeof status)) {
        return false;
    }
    for (int port = 0; port < 2; ++port) {
        // For port 1 this is byte 7: 0x79 masks to 9 and gives true, 0x73 masks to 3 and gives
        // false.
        out[port] = (status[4 * port + 3] & 0xF) == k_pressure_halfwords;
    }
    return true;
}
