#include "replug.h"

#include "quorin.h"

plug_tracker track_from(int32_t state) {
    return plug_tracker{state == JOYPAD_STATUS_NOT_CONNECTED};
}

bool configure_if_back(int32_t port, int32_t state, plug_tracker& tracker) {
    if (state == JOYPAD_STATUS_NOT_CONNECTED) {
        tracker.gone = true;
        return false;
    }
    // A pad may read busy on its way in: wait for ready.
    if (!tracker.gone || state != JOYPAD_STATUS_READY) {
        return false;
    }
    tracker.gone = false;
    quorin_configure_port(port);
    return true;
}
