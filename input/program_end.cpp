#include "program_end.h"

#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace pademu_input {
namespace {

// How long a live emulator may take to answer `status`.
const int k_answer_ms = 2000;

} // namespace

program_end how_the_program_ended(const std::string& socket_path) {
    struct stat st {};
    if (lstat(socket_path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
        return {k_status_program_ended, "the program under the emulator has ended"};
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    // A process that is being torn down may still take a connection into its queue, so
    // only an answer counts.
    bool answered = fd >= 0 &&
                    connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                    send(fd, "status\n", 7, MSG_NOSIGNAL) == 7;
    if (answered) {
        pollfd p{fd, POLLIN, 0};
        char reply[2] = {};
        answered = poll(&p, 1, k_answer_ms) == 1 && recv(fd, reply, 2, 0) == 2 && reply[0] == 'o' &&
                   reply[1] == 'k';
    }
    if (fd >= 0) {
        close(fd);
    }
    if (answered) {
        return {k_status_program_lost,
                "the emulator closed the channel, though its program still runs at " + socket_path};
    }
    return {k_status_program_lost,
            "the program under the emulator was killed or crashed, or closed the emulator's "
            "channel (its socket " +
                socket_path + " was left behind)"};
}

} // namespace pademu_input
