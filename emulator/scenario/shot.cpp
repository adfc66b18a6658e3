/*
 * Captures a shell command and an environment once, then runs that command for each named shot.
 * The first call of take_shot_settings, the load-time one included, fixes both; set_shot_command
 * later replaces the command alone. run_shot_command copies them under the mutex and lets it go
 * before it spawns and waits, so a slow command holds up no other user of the settings.
 */
#include "scenario/shot.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace pademu {
namespace detail {
namespace {

struct shot_settings {
    std::mutex mu;
    bool taken = false;
    std::string command;
    std::vector<std::string> environment;
};

shot_settings& the_settings() {
    static shot_settings* s = new shot_settings; // never destroyed: a shot may outlive exit
    return *s;
}

// Linked into a test, the settings come from the test's environment at its start.
[[maybe_unused]] const bool k_taken_at_load = (take_shot_settings(), true);

} // namespace

void take_shot_settings() {
    shot_settings& s = the_settings();
    std::lock_guard<std::mutex> lock(s.mu);
    if (s.taken) {
        return;
    }
    s.taken = true;
    const char* command = getenv("PADEMU_SHOT_COMMAND");
    s.command = command != nullptr ? command : "";
    s.environment.clear();
    for (char** e = environ; *e != nullptr; ++e) {
        // The lengths leave out the terminating NUL, so these match prefixes. With LD_PRELOAD
        // kept, the shell and its children would load the preloaded library too.
        if (strncmp(*e, "LD_PRELOAD=", 11) != 0 && strncmp(*e, "PADEMU_", 7) != 0) {
            s.environment.push_back(*e);
        }
    }
}

void set_shot_command(const std::string& command) {
    shot_settings& s = the_settings();
    std::lock_guard<std::mutex> lock(s.mu);
    s.command = command;
}

bool is_shot_name(const std::string& name) {
    if (name.empty() || name[0] == '.' || name[0] == '-') {
        return false;
    }
    for (char c : name) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     c == '-' || c == '_' || c == '.';
        if (!plain) {
            return false;
        }
    }
    return true;
}

void run_shot_command(const std::string& name) {
    std::string script;
    std::vector<std::string> environment;
    {
        shot_settings& s = the_settings();
        std::lock_guard<std::mutex> lock(s.mu);
        if (s.command.empty()) {
            return;
        }
        // The name goes in as an argument, not as script text, so the shell never parses it:
        // command "grab -o" and name "title" give the script grab -o "$1", with $0 pademu-shot and
        // $1 title.
        script = s.command + " \"$1\"";
        environment = s.environment;
    }
    // These pointers lead into the strings of the local copy, which must stay unchanged until
    // posix_spawn returns.
    std::vector<char*> envp;
    for (std::string& e : environment) {
        envp.push_back(&e[0]);
    }
    envp.push_back(nullptr);
    const char* argv[] = {"/bin/sh", "-c", script.c_str(), "pademu-shot", name.c_str(), nullptr};
    // The emulator's threads hold every signal; the command starts with none held.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t pid;
    const int spawned =
        posix_spawn(&pid, "/bin/sh", nullptr, &attributes, const_cast<char**>(argv), envp.data());
    posix_spawnattr_destroy(&attributes);
    if (spawned == 0) {
        int status;
        // An interrupted wait starts again; any other failure ends it.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

} // namespace detail
} // namespace pademu
