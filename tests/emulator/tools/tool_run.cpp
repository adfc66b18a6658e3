/*
 * Forks child processes for command-line tools and turns the way they end into one status number.
 * The blocking call feeds the child's input and gathers both outputs in one poll loop, then reaps
 * it; the background pair splits that into a launch that returns the pid and a kill that reaps it.
 * Both launches share the same last step in the child, which applies environment and umask and
 * then execs. Small file helpers cover waiting for a path, a temporary folder and whole-file reads
 * and writes.
 */
#include "tool_run.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tools {
namespace {

using clock_type = std::chrono::steady_clock;
const auto k_limit = std::chrono::seconds(60);

// In the child: the options applied, then the tool. Never returns.
[[noreturn]] void become(const std::vector<std::string>& args, const run_options& options) {
    for (const auto& change : options.env) {
        if (change.second) {
            setenv(change.first.c_str(), change.second->c_str(), 1);
        } else {
            unsetenv(change.first.c_str());
        }
    }
    if (options.umask) {
        umask(*options.umask);
    }
    std::vector<char*> argv;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // Reached when execvp fails, with the status a shell gives for a command not found. _exit
    // skips the exit handlers and buffered output copied from the parent.
    _exit(127);
}

int status_of(int wait_status) {
    // A child ended by SIGKILL (9) gives 137.
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

} // namespace

run_result run(const std::vector<std::string>& args, const run_options& options) {
    int in[2], out[2], err[2];
    // Close-on-exec drops the child's spare pipe ends; holding its own copy of in[1], the tool
    // would never see end of input. dup2 clears the flag on 0, 1 and 2.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        return {};
    }
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        become(args, options);
    }
    // While the parent kept out[1] or err[1] open, its reads would never reach end of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    run_result result;
    // The input is written as the tool reads it, so that neither side waits on the other.
    size_t written = 0;
    if (options.input.empty()) {
        close(in[1]);
        in[1] = -1;
    }
    const auto deadline = clock_type::now() + k_limit;
    while (out[0] >= 0 || err[0] >= 0) {
        pollfd p[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
        // The 100 ms timeout lets the deadline be checked while the tool is silent. Closed
        // descriptors are -1, which poll skips.
        if (poll(p, 3, 100) < 0 && errno != EINTR) {
            break;
        }
        if (clock_type::now() > deadline) {
            kill(pid, SIGKILL);
        }
        for (int i = 0; i < 2; ++i) {
            int& fd = i == 0 ? out[0] : err[0];
            // A drained pipe whose writer is gone may report POLLHUP alone; the read then returns
            // 0 and closes it.
            if (fd >= 0 && (p[i].revents & (POLLIN | POLLHUP)) != 0) {
                char chunk[4096];
                ssize_t n = read(fd, chunk, sizeof chunk);
                if (n > 0) {
                    (i == 0 ? result.out : result.err).append(chunk, static_cast<size_t>(n));
                } else {
                    close(fd);
                    fd = -1;
                }
            }
        }
        if (in[1] >= 0 && (p[2].revents & (POLLOUT | POLLERR)) != 0) {
            // A tool may exit without reading its input; the write must then fail with EPIPE, not
            // end the test process.
            signal(SIGPIPE, SIG_IGN);
            ssize_t n =
                write(in[1], options.input.data() + written, options.input.size() - written);
            written += n > 0 ? static_cast<size_t>(n) : 0;
            if (n < 0 || written == options.input.size()) {
                close(in[1]);
                in[1] = -1;
            }
        }
    }
    if (in[1] >= 0) {
        close(in[1]);
    }
    int wait_status = 0;
    waitpid(pid, &wait_status, 0);
    result.status = status_of(wait_status);
    return result;
}

pid_t start(const std::vector<std::string>& args, const run_options& options) {
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        become(args, options);
    }
    return pid;
}

int stop(pid_t pid) {
    // A child that has already ended stays a zombie until waitpid, so its own status is still
    // returned.
    kill(pid, SIGKILL);
    int wait_status = 0;
    waitpid(pid, &wait_status, 0);
    return status_of(wait_status);
}

bool wait_for_path(const std::string& path) {
    const auto deadline = clock_type::now() + k_limit;
    while (!exists(path)) {
        if (clock_type::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

temp_folder::temp_folder() {
    // mkdtemp overwrites the X's in place, so it needs a writable buffer.
    std::string pattern = (std::filesystem::temp_directory_path() / "tools-XXXXXX").string();
    path_ = mkdtemp(&pattern[0]) != nullptr ? pattern : "";
}

temp_folder::~temp_folder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

bool exists(const std::string& path) {
    struct stat st;
    // lstat does not follow links, so a dangling symlink counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

} // namespace tools
