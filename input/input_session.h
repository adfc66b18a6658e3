// pademu-input's work: game controllers and the keyboard window onto the emulated pad's
// ports, through the control channel. The caller initialises SDL and calls step() in a
// loop; each step sleeps until something can have changed (wake_sources.h), takes SDL's
// events, and sends what changed.
#ifndef PADEMU_INPUT_INPUT_SESSION_H
#define PADEMU_INPUT_INPUT_SESSION_H

#include "control_channel.h"
#include "key_table.h"
#include "keyboard_view.h"
#include "pad_state.h"
#include "rumble.h"
#include "watch_channel.h"
#include "wake_sources.h"
#include "watch_recorder.h"
#include "control/watch.h"

#include <SDL.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <optional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace pademu_input {

using pademu::recorded_pad;

// Stick motion goes out at most this often per port; buttons go at once. The last position
// is always sent once this much time has passed.
const std::chrono::milliseconds k_stick_interval{2};
// A controller without a device node to wait on (a virtual one) is looked at this often.
const std::chrono::microseconds k_controller_wait{500};
// A keyboard window whose video driver gives no connection to wait on is looked at this often.
const std::chrono::milliseconds k_window_wait{10};
// After a device comes or goes, SDL may learn of it a little later than the folder changes
// (udev tells it once its rules ran): it is asked again this often, for this long.
const std::chrono::milliseconds k_hotplug_look{50};
const std::chrono::milliseconds k_hotplug_settle{2000};
// A rumble is asked of SDL for this long and asked again this often while the motors hold
// their level, so that it neither stops in between nor runs on once pademu-input has gone.
const Uint32 k_rumble_duration_ms = 1000;
const std::chrono::milliseconds k_rumble_refresh{500};

struct session_options {
    int first_port = 0;    // the first controller's and the keyboard's port
    bool one_port = false; // one controller only, on first_port; others wait
    key_table keys;
    bool window = true; // the keyboard window
    FILE* notes = stdout;
    // The emulator's watch connection: the motors come back as rumble. None: no rumble.
    watch_channel* watch = nullptr;
    // Where the watch lines are recorded as a scenario; none: not recorded.
    watch_recorder* recorder = nullptr;
    // A descriptor that, once readable, ends the session as a closed window does (the
    // program's signals); none: -1.
    int stop_fd = -1;
    // The device node whose events a controller's come from; none for a virtual one.
    std::function<std::optional<std::string>(SDL_GameController*)> device_path =
        [](SDL_GameController* c) -> std::optional<std::string> {
        const char* path = SDL_GameControllerPath(c);
        return path != nullptr ? std::optional<std::string>(path) : std::nullopt;
    };
};

enum class step_result { running, channel_closed, quit, failed };

class input_session {
  public:
    input_session(control_channel& channel, session_options options);
    input_session(const input_session&) = delete;
    input_session& operator=(const input_session&) = delete;
    ~input_session();

    bool start(std::string& error);
    step_result step();
    // Releases every button the session holds and centres its sticks; waits for the replies.
    void release_everything();
    // Why the last step failed.
    const std::string& failure() const { return failure_; }
    // The exit status the emulator's last watch line gave for its program, once it came.
    std::optional<int> program_status() const { return program_status_; }

  private:
    struct controller {
        SDL_GameController* handle = nullptr;
        SDL_JoystickID id = -1;
    };

    int slot_port(size_t slot) const;
    void handle(const SDL_Event& event);
    void controller_added(int device_index);
    void controller_removed(SDL_JoystickID id);
    void forget(SDL_JoystickID id);
    void note_fast();
    void take_slot(size_t slot, controller c);
    std::array<pad_state, 2> wanted() const;
    void send_changes(const std::array<pad_state, 2>& wanted, bool all_sticks);
    void note_refused(const std::vector<std::string>& refused);
    bool take_watch_lines();
    void rumble(int port);
    std::optional<std::chrono::microseconds> next_wait() const;
    void show();

    control_channel& channel_;
    session_options options_;
    std::vector<controller> slots_;
    std::deque<controller> waiting_;
    std::set<SDL_Keycode> keys_held_;
    std::unique_ptr<keyboard_window> window_;
    bool redraw_ = true;
    bool quit_ = false;
    std::array<pad_state, 2> want_{};
    std::array<pad_state, 2> held_{};
    std::array<std::chrono::steady_clock::time_point, 2> last_stick_{};
    int channel_port_ = 0; // the port the channel's commands act on
    std::array<rumble_strengths, 2> motors_{};
    std::array<std::chrono::steady_clock::time_point, 2> rumbled_{};
    std::string failure_;
    std::optional<int> program_status_;
    wake_sources wakes_;
    bool events_waiting_ = false; // SDL holds events not yet taken
    bool fast_ = false;           // a controller without a device node is open
    std::chrono::steady_clock::time_point hotplug_until_{};
    std::optional<pademu::watched_pad> watched_; // the keyboard port as the emulator holds it
    bool channel_open_ = true;
};

} // namespace pademu_input

#endif
