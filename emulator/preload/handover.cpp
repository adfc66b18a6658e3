// The exec calls of a process that took the settings: the environment given to the new
// program gets the settings back, and the spare copies of the handed-over descriptors stay
// open across the exec. Any other process's exec is the C library's, untouched.
#include "preload/handover.h"

#include "libc/own_fd.h"
#include "libc/real_calls.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

extern char** environ;

namespace pademu {
namespace preload {
namespace {

struct taken {
    std::mutex mu;
    pid_t pid = 0; // the process that took them; its forked children hand nothing on
    std::vector<std::pair<setting, std::string>> values;
    std::vector<std::pair<setting, detail::own_fd>> spares;
};

taken& the_taken() {
    static taken* t = new taken; // never destroyed: a program may exec during exit
    return *t;
}

template <typename F> F next_definition(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// The environment for the new program, and the spares made to survive the exec; nothing
// when this process has nothing to hand on.
struct handing {
    std::vector<std::string> text;
    std::vector<char*> envp;
    std::vector<int> kept;
};

std::optional<handing> prepare(char* const* envp) {
    taken& t = the_taken();
    std::lock_guard<std::mutex> lock(t.mu);
    if (t.pid == 0 || t.pid != getpid()) {
        return std::nullopt;
    }
    handing h;
    for (char* const* e = envp; e != nullptr && *e != nullptr; ++e) {
        if (strncmp(*e, "PADEMU_", 7) != 0) {
            h.text.push_back(*e);
        }
    }
    for (const auto& v : t.values) {
        h.text.push_back(std::string(setting_name(v.first)) + "=" + v.second);
    }
    for (const auto& s : t.spares) {
        if (detail::still_ours(s.second)) {
            h.text.push_back(std::string(setting_name(s.first)) + "=" +
                             std::to_string(s.second.fd));
            detail::real().fcntl(s.second.fd, F_SETFD, 0);
            h.kept.push_back(s.second.fd);
        }
    }
    h.text.push_back(std::string(setting_name(setting::holder)) + "=" + std::to_string(getpid()));
    for (std::string& e : h.text) {
        h.envp.push_back(&e[0]);
    }
    h.envp.push_back(nullptr);
    return h;
}

// After an exec that failed, the spares are the emulator's own again.
int after_failure(const std::optional<handing>& h, int result) {
    const int error = errno;
    if (h) {
        for (int fd : h->kept) {
            detail::real().fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }
    errno = error;
    return result;
}

char* const* chosen(const std::optional<handing>& h, char* const* envp) {
    return h ? const_cast<char* const*>(h->envp.data()) : envp;
}

using execve_fn = int (*)(const char*, char* const[], char* const[]);
using execvpe_fn = int (*)(const char*, char* const[], char* const[]);
using fexecve_fn = int (*)(int, char* const[], char* const[]);

int exec_path(const char* path, char* const argv[], char* const envp[]) {
    static const execve_fn next = next_definition<execve_fn>("execve");
    const std::optional<handing> h = prepare(envp);
    return after_failure(h, next(path, argv, chosen(h, envp)));
}

int exec_search(const char* file, char* const argv[], char* const envp[]) {
    static const execvpe_fn next = next_definition<execvpe_fn>("execvpe");
    const std::optional<handing> h = prepare(envp);
    return after_failure(h, next(file, argv, chosen(h, envp)));
}

// The arguments of an execl-style call, up to its null pointer; then, for execle, the
// environment after it.
std::vector<char*> arguments_of(const char* first, va_list ap, char*** envp) {
    std::vector<char*> args{const_cast<char*>(first)};
    while (args.back() != nullptr) {
        args.push_back(va_arg(ap, char*));
    }
    if (envp != nullptr) {
        *envp = va_arg(ap, char**);
    }
    return args;
}

} // namespace

void hand_on(setting id, const std::string& value) {
    taken& t = the_taken();
    std::lock_guard<std::mutex> lock(t.mu);
    t.pid = getpid();
    t.values.emplace_back(id, value);
}

void hand_on_descriptor(setting id, int fd) {
    std::optional<detail::own_fd> spare =
        detail::adopt_descriptor(detail::real().fcntl(fd, F_DUPFD_CLOEXEC, 3));
    taken& t = the_taken();
    std::lock_guard<std::mutex> lock(t.mu);
    t.pid = getpid();
    if (spare) {
        t.spares.emplace_back(id, *spare);
    }
}

} // namespace preload
} // namespace pademu

using pademu::preload::arguments_of;
using pademu::preload::exec_path;
using pademu::preload::exec_search;

extern "C" {

int execve(const char* path, char* const argv[], char* const envp[]) {
    return exec_path(path, argv, envp);
}

int execv(const char* path, char* const argv[]) {
    return exec_path(path, argv, environ);
}

int execvp(const char* file, char* const argv[]) {
    return exec_search(file, argv, environ);
}

int execvpe(const char* file, char* const argv[], char* const envp[]) {
    return exec_search(file, argv, envp);
}

int execl(const char* path, const char* arg, ...) {
    va_list ap;
    va_start(ap, arg);
    std::vector<char*> args = arguments_of(arg, ap, nullptr);
    va_end(ap);
    return exec_path(path, args.data(), environ);
}

int execlp(const char* file, const char* arg, ...) {
    va_list ap;
    va_start(ap, arg);
    std::vector<char*> args = arguments_of(arg, ap, nullptr);
    va_end(ap);
    return exec_search(file, args.data(), environ);
}

int execle(const char* path, const char* arg, ...) {
    va_list ap;
    va_start(ap, arg);
    char** envp = nullptr;
    std::vector<char*> args = arguments_of(arg, ap, &envp);
    va_end(ap);
    return exec_path(path, args.data(), envp);
}

int fexecve(int fd, char* const argv[], char* const envp[]) {
    static const auto next =
        pademu::preload::next_definition<pademu::preload::fexecve_fn>("fexecve");
    const auto h = pademu::preload::prepare(envp);
    return pademu::preload::after_failure(h, next(fd, argv, pademu::preload::chosen(h, envp)));
}

} // extern "C"
