// pademu-ctl: sends commands to a running emulator's control socket.
//   pademu-ctl [-s SOCKET] COMMAND...   one command, e.g. "press cross"
//   pademu-ctl [-s SOCKET]              one command a line from standard input
// The socket defaults to $PADEMU_CONTROL. Exits 1 when a command is refused.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Sends one command and collects its answer up to the newline, which is dropped. Reading a byte at
// a time leaves whatever follows the newline in the socket for the next call. A short write, a
// read error or a stream that ends before the newline gives false, which run treats as a lost
// connection.
bool send_line(int fd, const std::string& line, std::string& reply) {
    std::string text = line + "\n";
    if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        return false;
    }
    reply.clear();
    char c;
    while (read(fd, &c, 1) == 1) {
        if (c == '\n') {
            return true;
        }
        reply += c;
    }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    const char* path = getenv("PADEMU_CONTROL");
    int first = 1;
    if (argc > 2 && strcmp(argv[1], "-s") == 0) {
        path = argv[2];
        first = 3;
    }
    if (path == nullptr || *path == '\0') {
        fprintf(stderr, "pademu-ctl: no socket: give -s SOCKET or set PADEMU_CONTROL\n");
        return 2;
    }
    sockaddr_un address{};
    // A length equal to the array is refused too, because strcpy below also writes the terminating
    // zero.
    if (strlen(path) >= sizeof address.sun_path) {
        fprintf(stderr, "pademu-ctl: socket path too long: %s\n", path);
        return 2;
    }
    address.sun_family = AF_UNIX;
    strcpy(address.sun_path, path);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
        fprintf(stderr, "pademu-ctl: cannot connect to %s: %s\n", path, strerror(errno));
        return 2;
    }

    int status = 0;
    auto run = [&](const std::string& line) {
        std::string reply;
        if (!send_line(fd, line, reply)) {
            fprintf(stderr, "pademu-ctl: connection lost\n");
            exit(2);
        }
        // A refusal sets the exit status but does not stop the input loop, so later lines still
        // run and a later success does not clear the 1.
        if (reply.compare(0, 5, "error") == 0) {
            fprintf(stderr, "pademu-ctl: %s\n", reply.c_str());
            status = 1;
        } else if (reply.size() > 3) {
            // The first three characters are skipped, so "ok 5" prints "5"; a reply of three
            // characters or fewer prints nothing.
            printf("%s\n", reply.c_str() + 3);
        }
    };
    if (first < argc) {
        std::string line;
        for (int i = first; i < argc; ++i) {
            // Words are joined by one space, so the arguments press and cross are sent as "press
            // cross".
            line += (i > first ? " " : "") + std::string(argv[i]);
        }
        run(line);
    } else {
        for (std::string line; std::getline(std::cin, line);) {
            run(line);
        }
    }
    close(fd);
    return status;
}
