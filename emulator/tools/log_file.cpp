// Opening the request log and the recording.
#include "log_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pademu {
namespace {

// The descriptor a path of this process's own names, like /dev/stderr; none for other paths.
std::optional<int> own_descriptor(const std::string& path) {
    if (path == "/dev/stdout") {
        return 1;
    }
    if (path == "/dev/stderr") {
        return 2;
    }
    for (const char* folder : {"/dev/fd/", "/proc/self/fd/"}) {
        size_t length = strlen(folder);
        if (path.compare(0, length, folder) == 0 && path.size() > length &&
            path.find_first_not_of("0123456789", length) == std::string::npos &&
            path.size() - length < 10) {
            return atoi(path.c_str() + length);
        }
    }
    return std::nullopt;
}

bool kind_allowed(int fd, bool given) {
    struct stat st;
    if (fstat(fd, &st) != 0) {
        return false;
    }
    // A descriptor the user gave may also be a socket, as standard error often is.
    return S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode) || (given && S_ISSOCK(st.st_mode)) ||
           (S_ISCHR(st.st_mode) && isatty(fd));
}

std::optional<int> copy_of(int own, const std::string& what, const std::string& path,
                           std::string& error) {
    int flags = fcntl(own, F_GETFL);
    if (flags < 0) {
        error = what + " " + path + ": descriptor " + std::to_string(own) + " is not open";
        return std::nullopt;
    }
    if ((flags & O_ACCMODE) == O_RDONLY) {
        error =
            what + " " + path + ": descriptor " + std::to_string(own) + " is not open for writing";
        return std::nullopt;
    }
    if (!kind_allowed(own, true)) {
        error = what + " " + path + " is not a file, a pipe or a terminal";
        return std::nullopt;
    }
    int fd = fcntl(own, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) {
        error = what + " " + path + ": " + strerror(errno);
        return std::nullopt;
    }
    return fd;
}

// `what` names the file in messages ("log"); `mode` is O_APPEND or 0.
std::optional<int> open_output(const std::string& path, const std::string& what, int mode,
                               std::string& error) {
    if (path.empty()) {
        error = "the " + what + " path is empty";
        return std::nullopt;
    }
    if (std::optional<int> own = own_descriptor(path)) {
        return copy_of(*own, what, path, error);
    }
    // Non-blocking while opening, so that a named pipe without a reader fails at once.
    int fd = open(path.c_str(),
                  O_WRONLY | mode | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        switch (errno) {
        case ELOOP:
            error = what + " " + path + " is a symbolic link, and the " + what +
                    " is never written through one: name the file itself";
            break;
        case ENXIO:
            error =
                what + " " + path + " is a named pipe that nobody reads: start its reader first";
            break;
        case EISDIR:
            error = what + " " + path + " is a folder: name a file";
            break;
        default:
            error = "cannot write " + what + " " + path + ": " + strerror(errno);
        }
        return std::nullopt;
    }
    if (!kind_allowed(fd, false)) {
        error = what + " " + path + " is not a regular file, a pipe or a terminal";
        close(fd);
        return std::nullopt;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

} // namespace

std::optional<int> open_log(const std::string& path, std::string& error) {
    return open_output(path, "log", O_APPEND, error);
}

std::optional<int> open_recording(const std::string& path, std::string& error) {
    // Not emptied here: a run that fails a later check must leave an earlier recording whole.
    return open_output(path, "recording", 0, error);
}

bool start_recording(int fd, std::string& error) {
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0) {
        error = std::string("cannot empty the recording: ") + strerror(errno);
        return false;
    }
    return true;
}

} // namespace pademu
