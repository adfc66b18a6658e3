// What pademu-input's loop sleeps on between changes, so that it takes no CPU while nothing
// happens: the emulator's sockets, the X connection of the keyboard window, device hot-plug
// (inotify on /dev/input) and the open controllers' device nodes. SDL has no descriptor of its
// own to offer; after a wake the caller pumps SDL's events, which reads its own copies.
#ifndef PADEMU_INPUT_WAKE_SOURCES_H
#define PADEMU_INPUT_WAKE_SOURCES_H

#include <SDL.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pademu_input {

class wake_sources {
  public:
    wake_sources();
    wake_sources(const wake_sources&) = delete;
    wake_sources& operator=(const wake_sources&) = delete;
    ~wake_sources();

    void set_x_connection(std::optional<int> fd) { x_fd_ = fd; }
    // Opens a controller's device node for a copy of its events (evdev and hidraw give each
    // reader its own); false when there is none to wait on (a virtual controller).
    bool add_device(SDL_JoystickID id, const std::optional<std::string>& path);
    void remove_device(SDL_JoystickID id);
    bool has_device(SDL_JoystickID id) const { return devices_.count(id) != 0; }

    struct woken {
        bool hotplug = false;      // something came or went in /dev/input
        std::vector<int> readable; // of the sockets given
    };
    // Waits until one of `sockets` or of the sources above has something, or `timeout`
    // passes (none: no end). The devices' copies and the hot-plug notes are read away.
    woken wait(const std::vector<int>& sockets, std::optional<std::chrono::microseconds> timeout);

  private:
    void watch_input_folder();

    std::optional<int> x_fd_;
    int inotify_ = -1;
    bool watching_input_ = false; // else /dev, until /dev/input appears
    std::map<SDL_JoystickID, int> devices_;
};

} // namespace pademu_input

#endif
