#include "replug.h"

#include "quorin.h"

namespace {

pad_identity identity_of(int32_t port) {
    return pad_identity{quorin_get_joypad_num_modes(port), quorin_get_joypad_num_actuators(port),
                        quorin_joypad_supports_pressure(port) == 1};
}

bool same_identity(const pad_identity& a, const pad_identity& b) {
    return a.mode_count == b.mode_count && a.actuator_count == b.actuator_count &&
           a.pressure_supported == b.pressure_supported;
}

} // namespace

plug_tracker track_from(int32_t port, const port_sample& s, bool locked) {
    plug_tracker t = {};
    t.gone = s.state == JOYPAD_STATUS_NOT_CONNECTED;
    t.type = s.type;
    t.locked = locked && !t.gone;
    if (s.state == JOYPAD_STATUS_READY) {
        t.identity = identity_of(port);
    }
    return t;
}

bool known(const port_sample& s, const plug_tracker& tracker) {
    if (s.state == JOYPAD_STATUS_NOT_CONNECTED) {
        return true;
    }
    return s.state != JOYPAD_STATUS_BUSY && !tracker.gone;
}

port_event follow_port(int32_t port, const port_sample& now, plug_tracker& tracker) {
    if (now.state == JOYPAD_STATUS_NOT_CONNECTED) {
        const bool left = !tracker.gone;
        tracker.gone = true;
        tracker.locked = false;
        return left ? port_event::emptied : port_event::none;
    }
    // A pad may read busy on its way in, and a busy port takes no queries: wait for ready.
    if (now.state != JOYPAD_STATUS_READY) {
        return port_event::none;
    }
    bool another = tracker.gone || (tracker.locked && now.type != tracker.type);
    // Every pad comes in digital: in that mode, or in a new one, another pad may look the
    // same in the snapshot, and only the counts tell. In other modes nothing is asked.
    const bool ask = now.type == JOYPAD_TYPE_DIGITAL || now.type != tracker.type;
    if (!another && ask && !same_identity(identity_of(port), tracker.identity)) {
        // Counts of an empty port, if the pad left since the snapshot: that is for the next.
        if (quorin_get_joypad_status(port) != JOYPAD_STATUS_READY) {
            return port_event::none;
        }
        another = true;
    }
    if (another) {
        tracker.gone = false;
        quorin_configure_port(port);
        return port_event::configured;
    }
    if (now.type != tracker.type) {
        tracker.type = now.type;
        return port_event::changed;
    }
    return port_event::none;
}
