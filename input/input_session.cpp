#include "input_session.h"

#include "controller_map.h"
#include "control/watch.h"

#include <algorithm>
#include <cerrno>

namespace pademu_input {

input_session::input_session(control_channel& channel, session_options options)
    : channel_(channel), options_(std::move(options)), slots_(options_.one_port ? 1 : 2) {}

input_session::~input_session() {
    for (controller& c : slots_) {
        if (c.handle != nullptr) {
            SDL_GameControllerClose(c.handle);
        }
    }
    for (controller& c : waiting_) {
        SDL_GameControllerClose(c.handle);
    }
}

bool input_session::start(std::string& error) {
    if (options_.window) {
        window_ = std::make_unique<keyboard_window>();
        if (!window_->open("pademu-input: port " + std::to_string(options_.first_port), error)) {
            return false;
        }
        wakes_.set_x_connection(window_->connection());
    }
    return true;
}

// How long the next step may sleep: without end unless something needs looking at.
std::optional<std::chrono::microseconds> input_session::next_wait() const {
    using std::chrono::microseconds;
    // SDL may hold events pushed since the last step (a virtual controller's, or drawn in).
    if (events_waiting_ || quit_ || SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT) == SDL_TRUE) {
        return microseconds(0);
    }
    const auto now = std::chrono::steady_clock::now();
    std::optional<microseconds> wait;
    auto at_most = [&wait, now](std::chrono::steady_clock::time_point when) {
        const microseconds left =
            std::max(microseconds(0), std::chrono::duration_cast<microseconds>(when - now));
        wait = wait ? std::min(*wait, left) : left;
    };
    if (fast_) {
        at_most(now + k_controller_wait);
    }
    if (window_ && !window_->connection()) {
        at_most(now + k_window_wait);
    }
    for (int port = 0; port < 2; ++port) {
        if (motors_[port].low != 0 || motors_[port].high != 0) {
            at_most(rumbled_[port] + k_rumble_refresh);
        }
        // Stick motion held back by its interval; a batch in flight wakes by its reply.
        if (channel_.awaiting() == 0 && want_[port] != held_[port]) {
            at_most(last_stick_[port] + k_stick_interval);
        }
    }
    if (now < hotplug_until_) {
        at_most(now + k_hotplug_look);
    }
    return wait;
}

int input_session::slot_port(size_t slot) const {
    return slot == 0 ? options_.first_port : 1 - options_.first_port;
}

void input_session::take_slot(size_t slot, controller c) {
    slots_[slot] = c;
    fprintf(options_.notes, "pademu-input: port %d: %s\n", slot_port(slot),
            SDL_GameControllerName(c.handle));
    fflush(options_.notes);
    rumble(slot_port(slot)); // the motors already running
}

// The port's motors onto the controller that plays it, if one does.
void input_session::rumble(int port) {
    for (size_t slot = 0; slot < slots_.size(); ++slot) {
        if (slot_port(slot) == port && slots_[slot].handle != nullptr) {
            const rumble_strengths& m = motors_[port];
            const bool on = m.low != 0 || m.high != 0;
            SDL_GameControllerRumble(slots_[slot].handle, m.low, m.high,
                                     on ? k_rumble_duration_ms : 0);
            rumbled_[port] = std::chrono::steady_clock::now();
        }
    }
}

// The watch lines that came: recorded, and their motors onto the rumble.
bool input_session::take_watch_lines() {
    std::vector<std::string> lines;
    const bool open = options_.watch->take_lines(lines);
    for (const std::string& line : lines) {
        if (options_.recorder != nullptr && !options_.recorder->take(line, failure_)) {
            return false;
        }
        const std::optional<pademu::watch_line> seen = pademu::parse_watch_line(line);
        if (const auto* end = seen ? std::get_if<pademu::watch_end_line>(&*seen) : nullptr) {
            program_status_ = end->status;
        }
        if (const auto* r = seen ? std::get_if<pademu::watch_state_line>(&*seen) : nullptr) {
            if (r->port == options_.first_port) {
                watched_ = r->pad;
            }
            const rumble_strengths m = rumble_for(r->pad.motors[0], r->pad.motors[1]);
            if (m.low != motors_[r->port].low || m.high != motors_[r->port].high) {
                motors_[r->port] = m;
                rumble(r->port);
            }
        }
    }
    if (!open) {
        failure_.clear();
    }
    return open;
}

void input_session::controller_added(int device_index) {
    const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(device_index);
    auto known = [id](const controller& c) { return c.handle != nullptr && c.id == id; };
    if (std::any_of(slots_.begin(), slots_.end(), known) ||
        std::any_of(waiting_.begin(), waiting_.end(), known)) {
        return;
    }
    SDL_GameController* handle = SDL_GameControllerOpen(device_index);
    if (handle == nullptr) {
        fprintf(options_.notes, "pademu-input: cannot open controller %d: %s\n", device_index,
                SDL_GetError());
        fflush(options_.notes);
        return;
    }
    controller c{handle, SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(handle))};
    if (!wakes_.add_device(c.id, options_.device_path(handle))) {
        fast_ = true; // nothing to sleep on: it is looked at every k_controller_wait
    }
    for (size_t slot = 0; slot < slots_.size(); ++slot) {
        if (slots_[slot].handle == nullptr) {
            take_slot(slot, c);
            return;
        }
    }
    waiting_.push_back(c);
    fprintf(options_.notes, "pademu-input: %s waits for a free port\n",
            SDL_GameControllerName(handle));
    fflush(options_.notes);
}

// Whether an open controller has no device node to sleep on.
void input_session::note_fast() {
    fast_ = false;
    for (const controller& c : slots_) {
        fast_ = fast_ || (c.handle != nullptr && !wakes_.has_device(c.id));
    }
    for (const controller& c : waiting_) {
        fast_ = fast_ || !wakes_.has_device(c.id);
    }
}

void input_session::controller_removed(SDL_JoystickID id) {
    wakes_.remove_device(id);
    forget(id);
    note_fast();
}

void input_session::forget(SDL_JoystickID id) {
    for (size_t slot = 0; slot < slots_.size(); ++slot) {
        if (slots_[slot].handle != nullptr && slots_[slot].id == id) {
            fprintf(options_.notes, "pademu-input: port %d: %s unplugged\n", slot_port(slot),
                    SDL_GameControllerName(slots_[slot].handle));
            fflush(options_.notes);
            SDL_GameControllerClose(slots_[slot].handle);
            slots_[slot] = controller{};
            // Its buttons let go and its sticks centre with the next changes sent, as the
            // port's wanted state no longer has them.
            if (!waiting_.empty()) {
                take_slot(slot, waiting_.front());
                waiting_.pop_front();
            }
            return;
        }
    }
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
        if (it->id == id) {
            SDL_GameControllerClose(it->handle);
            waiting_.erase(it);
            return;
        }
    }
}

void input_session::handle(const SDL_Event& event) {
    switch (event.type) {
    case SDL_CONTROLLERDEVICEADDED:
        controller_added(event.cdevice.which);
        break;
    case SDL_CONTROLLERDEVICEREMOVED:
        controller_removed(event.cdevice.which);
        break;
    case SDL_JOYDEVICEADDED:
        if (!SDL_IsGameController(event.jdevice.which)) {
            fprintf(options_.notes,
                    "pademu-input: %s is not a game controller SDL knows; give its mapping in "
                    "SDL_GAMECONTROLLERCONFIG\n",
                    SDL_JoystickNameForIndex(event.jdevice.which));
            fflush(options_.notes);
        }
        break;
    case SDL_KEYDOWN:
        if (event.key.repeat == 0) {
            keys_held_.insert(event.key.keysym.sym);
        }
        break;
    case SDL_KEYUP:
        keys_held_.erase(event.key.keysym.sym);
        break;
    case SDL_WINDOWEVENT:
        // Keys held as the window loses the keyboard would never see their release.
        if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
            keys_held_.clear();
        }
        if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
            event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
            redraw_ = true;
        }
        break;
    case SDL_QUIT:
        quit_ = true;
        break;
    default:
        break;
    }
}

std::array<pad_state, 2> input_session::wanted() const {
    std::array<pad_state, 2> want{};
    want[options_.first_port] = keys_state(options_.keys, keys_held_);
    for (size_t slot = 0; slot < slots_.size(); ++slot) {
        if (slots_[slot].handle != nullptr) {
            const int port = slot_port(slot);
            want[port] = merge(pad_state_of(read_controller(slots_[slot].handle)), want[port]);
        }
    }
    return want;
}

void input_session::send_changes(const std::array<pad_state, 2>& want, bool all_sticks) {
    const auto now = std::chrono::steady_clock::now();
    std::vector<std::string> lines;
    // The channel's current port first, so that one port's changes need no port line.
    for (int port : {channel_port_, 1 - channel_port_}) {
        const bool sticks = all_sticks || now - last_stick_[port] >= k_stick_interval;
        const std::array<uint8_t, 4> before = held_[port].sticks;
        std::vector<std::string> changes = commands_between(held_[port], want[port], sticks);
        if (changes.empty()) {
            continue;
        }
        if (held_[port].sticks != before) {
            last_stick_[port] = now;
        }
        if (port != channel_port_) {
            lines.push_back("port " + std::to_string(port));
            channel_port_ = port;
        }
        lines.insert(lines.end(), changes.begin(), changes.end());
    }
    if (!lines.empty()) {
        channel_.send(lines);
    }
}

void input_session::note_refused(const std::vector<std::string>& refused) {
    for (const std::string& r : refused) {
        fprintf(stderr, "pademu-input: the emulator refused %s\n", r.c_str());
    }
}

step_result input_session::step() {
    std::vector<int> sockets = {channel_.fd()};
    if (options_.watch != nullptr) {
        sockets.push_back(options_.watch->fd());
    }
    if (options_.stop_fd >= 0) {
        sockets.push_back(options_.stop_fd);
    }
    const wake_sources::woken woke = wakes_.wait(sockets, next_wait());
    if (woke.hotplug) {
        hotplug_until_ = std::chrono::steady_clock::now() + k_hotplug_settle;
    }
    if (options_.stop_fd >= 0 && std::find(woke.readable.begin(), woke.readable.end(),
                                           options_.stop_fd) != woke.readable.end()) {
        quit_ = true;
    }
    if (options_.watch != nullptr && !take_watch_lines()) {
        channel_open_ = false;
        return failure_.empty() ? step_result::channel_closed : step_result::failed;
    }
    // SDL's rumble runs out unless asked again while the motors hold their level.
    const auto now = std::chrono::steady_clock::now();
    for (int port = 0; port < 2; ++port) {
        if ((motors_[port].low != 0 || motors_[port].high != 0) &&
            now - rumbled_[port] >= k_rumble_refresh) {
            rumble(port);
        }
    }
    std::vector<std::string> refused;
    const bool open = channel_.take_replies(refused);
    note_refused(refused);
    if (!open) {
        channel_open_ = false;
        return step_result::channel_closed;
    }
    SDL_Event event;
    bool changed = false;
    while (SDL_PollEvent(&event) != 0) {
        handle(event);
        changed = true;
    }
    // Every change of a controller or key comes as an event, so without one the state stands.
    if (changed) {
        want_ = wanted();
    }
    // One batch in flight at a time: what changes meanwhile is folded into the next one,
    // which starts from the latest state, so the last position always goes.
    if (channel_.awaiting() == 0 && (want_[0] != held_[0] || want_[1] != held_[1])) {
        send_changes(want_, false);
    }
    show();
    // Drawing may have read events off the X connection into Xlib's queue, where a sleep on
    // the connection would not see them: they are moved into SDL's first.
    SDL_PumpEvents();
    events_waiting_ = SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT) == SDL_TRUE;
    return quit_ ? step_result::quit : step_result::running;
}

void input_session::show() {
    if (!window_) {
        return;
    }
    pad_picture_state p;
    p.port = options_.first_port;
    p.connected = channel_open_;
    // What the emulator holds, from any source, once its watch line has come.
    if (watched_) {
        p.pad_in = watched_->connected;
        p.pressed = watched_->pressed;
        p.sticks = watched_->sticks;
        p.pressure = watched_->pressure;
    } else {
        const pad_state& w = want_[options_.first_port];
        p.pressed = w.pressed;
        p.sticks = w.sticks;
        p.pressure = w.pressure;
    }
    window_->show(options_.keys, p, redraw_);
    redraw_ = false;
}

void input_session::release_everything() {
    std::vector<std::string> refused;
    channel_.drain(1000, refused);
    send_changes({pad_state{}, pad_state{}}, true);
    channel_.drain(1000, refused);
    note_refused(refused);
}

} // namespace pademu_input
