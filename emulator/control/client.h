// The client end of the control channel, for pademu-ctl and pademu-input: a connection to
// the emulator's socket that sends whole lines and cuts what comes back into lines, either
// waiting for them (with a deadline) or taking what has come, for a caller with its own poll
// loop.
#ifndef PADEMU_CONTROL_CLIENT_H
#define PADEMU_CONTROL_CLIENT_H

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace pademu {

class control_connection {
  public:
    using clock = std::chrono::steady_clock;

    control_connection() = default;
    control_connection(const control_connection&) = delete;
    control_connection& operator=(const control_connection&) = delete;
    ~control_connection();

    // Connects as connect_control_socket does, waiting at most `timeout` for a server whose
    // queue is full; false, with `error`, when it cannot.
    bool connect(const std::string& path, std::optional<std::chrono::milliseconds> timeout,
                 std::string& error);
    int fd() const { return fd_; }
    bool open() const { return fd_ >= 0; }
    const std::string& path() const { return path_; }
    void close();

    enum class outcome { done, closed, timed_out };

    // Sends each line with its newline, waiting for room until `deadline` (none: as long as
    // it takes).
    outcome send_lines(const std::vector<std::string>& lines,
                       std::optional<clock::time_point> deadline);
    // Takes what the socket holds now, without waiting; false once the server has closed the
    // channel (the lines that came before stay to be taken).
    bool take_available();
    // The next whole line taken so far, without its newline.
    std::optional<std::string> pop_line();
    // The next line, waiting for it until `deadline`.
    outcome next_line(std::optional<clock::time_point> deadline, std::string& line);

    // Once the channel closed: true when the program at the other end still runs, so it was
    // the program that closed the channel (its descriptors), not its end.
    bool server_still_runs() const;
    // Once the channel closed: true when it was closed here, as the server sent more than any
    // line can hold without ending it.
    bool overlong() const { return too_long_; }

  private:
    bool wait(short events, std::optional<clock::time_point> deadline);

    int fd_ = -1;
    std::string path_;
    pid_t server_ = 0; // the server's process, as the socket told it at connect
    std::string pending_;
    bool too_long_ = false;
};

} // namespace pademu

#endif
