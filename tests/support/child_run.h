// Runs a piece of a test in a child process with a time limit, so that a hang or a crash
// fails that piece without taking the others with it. The child writes its report to a pipe;
// a line that starts with '@' names the stage it has reached, so a hang says where.
#ifndef TESTS_SUPPORT_CHILD_RUN_H
#define TESTS_SUPPORT_CHILD_RUN_H

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace padtest {

struct child_result {
    bool timed_out = false;
    int wait_status = 0;
    std::string stage;  // the last stage the child reached
    std::string report; // the rest of what it wrote
};

// Called in the child: marks the stage it enters.
inline void stage(int report_fd, const std::string& name) {
    std::string line = "@" + name + "\n";
    ssize_t ignored = write(report_fd, line.data(), line.size());
    (void)ignored;
}

// `body` runs in the child and returns its report, empty when all went well (the child's
// exit status is 0 then, 1 otherwise). After limit_ms the child is killed.
inline child_result run_in_child(const std::function<std::string(int report_fd)>& body,
                                 int limit_ms) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::string report = body(fds[1]);
        const char* p = report.data();
        size_t left = report.size();
        while (left > 0) {
            ssize_t n = write(fds[1], p, left);
            if (n <= 0) {
                break;
            }
            p += n;
            left -= static_cast<size_t>(n);
        }
        _exit(report.empty() ? 0 : 1);
    }
    close(fds[1]);
    child_result r;
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        pollfd p{fds[0], POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) == 0) {
            r.timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
        char buf[4096];
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        text.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    waitpid(pid, &r.wait_status, 0);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line[0] == '@') {
            r.stage = line.substr(1);
        } else {
            r.report += line + "\n";
        }
    }
    return r;
}

} // namespace padtest

#endif
