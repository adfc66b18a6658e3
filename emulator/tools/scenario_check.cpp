/*
 * Reports on scenario text or freezes it, in both cases through a descriptor and not a path. For a
 * run, the launcher first makes the sealed copy and then checks that copy, so both steps see the
 * same bytes. Failures come back as an empty optional with the reason in error, while bad lines
 * are a normal result, given as a count.
 */
#include "scenario_check.h"

#include "scenario/reader.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace pademu {

std::optional<size_t> print_scenario_check(int fd, const std::string& name, std::string& error) {
    auto print = [](const std::string& line) { fprintf(stderr, "%s\n", line.c_str()); };
    const check_outcome outcome = check_scenario_text(fd, name, print, print);
    if (!outcome.failure.empty()) {
        error = outcome.failure;
        return std::nullopt;
    }
    return outcome.bad_lines;
}

std::optional<int> sealed_copy(int fd, const std::string& name, std::string& error) {
    const int copy = memfd_create("pademu-scenario", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (copy < 0) {
        error = name + ": cannot keep a copy: " + strerror(errno);
        return std::nullopt;
    }
    std::vector<char> chunk(64 * 1024);
    for (;;) {
        ssize_t n = read(fd, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            error = name + ": cannot read: " + strerror(errno);
            close(copy);
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        // write may take fewer bytes than asked, so the rest of the piece is offered again from
        // done.
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(copy, chunk.data() + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) {
                continue;
            }
            if (w <= 0) {
                error = name + ": cannot keep a copy: " + strerror(errno);
                close(copy);
                return std::nullopt;
            }
            done += w;
        }
    }
    // Added last, as the write seal would stop the copying itself. F_SEAL_SEAL fixes the set of
    // seals for good.
    if (fcntl(copy, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        error = name + ": cannot keep a copy: " + strerror(errno);
        close(copy);
        return std::nullopt;
    }
    return copy;
}

} // namespace pademu
