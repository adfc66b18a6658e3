// Pad programs that do legal but less common things with the nodes, one case each; run by
// robust_tests under the preloaded emulator, or, where nothing can be preloaded (static and
// sanitizer builds), in a forked child with the emulator linked in. A case prints what went
// wrong and returns 1, or returns 0; k_case_skipped with the reason printed.
#include "robust_cases.h"

#include "ps2pad_driver.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace robust {
namespace {

// Uses the device nodes in ways that meet the border between the emulator, the C library and the
// kernel, and reports answers that differ from those of a real device. A caller finds a case by
// name and runs its function, which makes its calls, checks them with EXPECT_THAT and ends with
// result(). A failed check prints a line and adds to the count here; the case goes on, and the
// count decides its status. Nothing sets the count back, and cases change limits, signal handlers
// and descriptors of the whole process, so one process is meant for one case.
int g_failures = 0;

// The message is built only when the check fails. It shows errno, so a check belongs directly
// after the call it is about. The do and while make the macro a single statement, which can stand
// after an if.
#define EXPECT_THAT(condition, what)                                                               \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            printf("%s:%d: %s (%s; errno %s)\n", __FILE__, __LINE__, std::string(what).c_str(),    \
                   #condition, strerrorname_np(errno));                                            \
            ++g_failures;                                                                          \
        }                                                                                          \
    } while (0)

int result() {
    return g_failures == 0 ? 0 : 1;
}

// File names are fixed, so cases that run side by side need a ROBUST_WORK folder of their own.
std::string work_path(const char* name) {
    const char* work = getenv("ROBUST_WORK");
    return std::string(work != nullptr ? work : "/tmp") + "/" + name;
}

// A file of the program's own with known bytes; its descriptor is the lowest free one.
int own_file(const char* bytes) {
    std::string path = work_path("own-file");
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    // A short write counts as a failure too, since the callers compare the exact bytes.
    if (fd >= 0 && write(fd, bytes, strlen(bytes)) != static_cast<ssize_t>(strlen(bytes))) {
        close(fd);
        return -1;
    }
    // The write left the position at the end; a caller's first read has to start at the first
    // byte.
    lseek(fd, 0, SEEK_SET);
    return fd;
}

std::string contents(int fd) {
    char text[256];
    // Reads at a given offset, so the file's position stays where the case left it. At most 256
    // bytes come back.
    ssize_t n = pread(fd, text, sizeof text, 0);
    return n > 0 ? std::string(text, static_cast<size_t>(n)) : "";
}

// What answers on the descriptor: "pad" (a pad node), "status" (the status node), "other".
std::string node_kind(int fd) {
    int32_t v = -1;
    uint8_t frame[32];
    // Pad and status nodes refuse each other's requests, so the request that succeeds tells them
    // apart. The value 1 needs a pad that is plugged in and settled. A record is read as well, so
    // a descriptor without read access counts as "other".
    if (ioctl(fd, PADREQ_PORT_STATE, &v) == 0 && v == 1 && read(fd, frame, 32) == 32 &&
        frame[0] == 0xFF) {
        return "pad";
    }
    if (ioctl(fd, PADREQ_PAD_COUNT, &v) == 0 && v == 2 && read(fd, frame, 8) == 8) {
        return "status";
    }
    return "other";
}

// A child that has not ended within `seconds` is killed and counts as hung.
bool ends_in_time(pid_t pid, int seconds, int& status) {
    // One look per millisecond: 20 seconds are 20000 rounds, and somewhat more time in all, as a
    // sleep may last longer than asked.
    for (int waited_ms = 0; waited_ms < seconds * 1000; ++waited_ms) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            return true;
        }
        timespec pause = {0, 1000000};
        nanosleep(&pause, nullptr);
    }
    // SIGKILL cannot be caught, so the wait after it ends, and it also collects the child so that
    // no zombie is left.
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return false;
}

// A forked child has only the thread that called fork. A lock that another thread held at that
// moment stays locked in the child for good, so a child that opens a node would hang if the
// emulator took no care of its locks. Four threads keep the nodes busy to make such a moment
// likely.
int fork_while_threads_use_nodes() {
    std::atomic<bool> stop{false};
    std::vector<std::thread> users;
    for (int t = 0; t < 4; ++t) {
        users.emplace_back([&stop, t] {
            // Even threads use pad 0 and odd ones pad 1, so two threads share each node.
            const char* path = t % 2 == 0 ? PAD_PORT0_DEVICE : PAD_PORT1_DEVICE;
            while (!stop.load()) {
                int fd = open(path, O_RDONLY);
                uint8_t frame[32];
                int32_t state;
                (void)read(fd, frame, sizeof frame);
                ioctl(fd, PADREQ_REQUEST_STATE, &state);
                close(fd);
            }
        });
    }
    // The two messages at the end say 40 as well and have to change with it.
    const int forks = 40;
    int hung = 0, failed = 0;
    for (int i = 0; i < forks; ++i) {
        pid_t pid = fork();
        if (pid == 0) {
            int fd = open(PAD_STATUS_DEVICE, O_RDONLY);
            uint8_t status[8];
            bool ok = fd >= 0 && read(fd, status, 8) == 8 && close(fd) == 0;
            // Leaves without running exit handlers or flushing the parent's copied output a second
            // time.
            _exit(ok ? 0 : 3);
        }
        int status = 0;
        if (pid < 0) {
            ++failed;
        } else if (!ends_in_time(pid, 20, status)) {
            ++hung;
        } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            ++failed;
        }
    }
    // The threads loop until this is set. They must be joined before the vector goes, because
    // destroying a running std::thread ends the program.
    stop = true;
    for (std::thread& t : users) {
        t.join();
    }
    EXPECT_THAT(hung == 0, std::to_string(hung) + " of 40 children hung");
    EXPECT_THAT(failed == 0, std::to_string(failed) + " of 40 children failed");
    return result();
}

// A node descriptor can be closed in ways that do not pass the close function: inside fclose, by a
// raw system call or as part of a range. The kernel then gives the number to the next file, and
// the emulator must not take that file for its node.
int closed_behind_the_emulators_back() {
    const struct {
        const char* how;
        void (*close_it)(int fd);
    } closers[] = {
        {"fclose(fdopen(pad))", [](int fd) { fclose(fdopen(fd, "r")); }},
        {"syscall(SYS_close)", [](int fd) { syscall(SYS_close, fd); }},
        {"close_range", [](int fd) { syscall(SYS_close_range, fd, fd, 0); }},
    };
    for (const auto& c : closers) {
        int pad = open(PAD_PORT0_DEVICE, O_RDONLY);
        c.close_it(pad);
        int file = own_file("own bytes");
        // The kernel hands out the lowest free number. If the file got another one, the checks
        // after this would not test a reused number.
        EXPECT_THAT(file == pad, std::string(c.how) + ": the file took another number");
        char text[16] = {0};
        // The text has 9 bytes, and the zeroed buffer of 16 keeps it terminated for strcmp.
        EXPECT_THAT(read(file, text, sizeof text) == 9 && strcmp(text, "own bytes") == 0,
                    std::string(c.how) + ": the file read '" + text + "'");
        // The file's own answer: ENOTTY, or ENOSYS under qemu-user, which knows no such code.
        int32_t v;
        EXPECT_THAT(ioctl(file, PADREQ_PORT_STATE, &v) == -1 &&
                        (errno == ENOTTY || errno == ENOSYS),
                    std::string(c.how) + ": a request on the file");
        EXPECT_THAT(close(file) == 0, c.how);
    }
    // The program's own file copied over the node's number: the number is the file's now.
    int pad = open(PAD_PORT1_DEVICE, O_RDONLY);
    int file = own_file("own bytes");
    // Here the node is closed by dup2 itself, which replaces what the number stood for in one
    // step.
    EXPECT_THAT(dup2(file, pad) == pad, "dup2");
    char text[16] = {0};
    EXPECT_THAT(read(pad, text, sizeof text) == 9 && strcmp(text, "own bytes") == 0,
                std::string("dup2(file, pad): read '") + text + "'");
    close(pad);
    close(file);
    return result();
}

// The emulator's log descriptor, found by the file it writes.
int log_descriptor(const std::string& log_path) {
    int found = -1;
    DIR* dir = opendir("/proc/self/fd");
    // A folder that could not be opened gives no entries, so the function returns -1 in that case
    // as well.
    while (dirent* e = dir != nullptr ? readdir(dir) : nullptr) {
        char link[PATH_MAX];
        std::string entry = std::string("/proc/self/fd/") + e->d_name;
        // The kernel puts no NUL after the target, so the string is made from the length. The path
        // compared with it must be spelled as the kernel shows it, absolute and without links.
        ssize_t n = readlink(entry.c_str(), link, sizeof link - 1);
        if (n > 0 && std::string(link, static_cast<size_t>(n)) == log_path) {
            found = atoi(e->d_name);
        }
    }
    if (dir != nullptr) {
        closedir(dir);
    }
    return found;
}

int own_descriptors_stay_the_programs() {
    const std::string log_path = work_path("requests.log");
    int pad = open(PAD_PORT0_DEVICE, O_RDONLY);
    uint8_t frame[32];
    EXPECT_THAT(read(pad, frame, 32) == 32, "a read before");
    const int log_fd = log_descriptor(log_path);
    EXPECT_THAT(log_fd >= 0, "no descriptor on the log");
    // What a daemon does at its start.
    for (int fd = 3; fd < 1024; ++fd) {
        close(fd);
    }
    int file = own_file("mine\n");
    EXPECT_THAT(file >= 0, "own file");
    // Puts the program's file on the number the log had. An emulator that still wrote to that
    // number would put its log lines into this file, which the check of the contents at the end
    // would show.
    if (log_fd >= 0 && log_fd != file) {
        EXPECT_THAT(dup2(file, log_fd) == log_fd, "the file on the log's old number");
    }
    pad = open(PAD_PORT0_DEVICE, O_RDONLY);
    int32_t state;
    EXPECT_THAT(read(pad, frame, 32) == 32 && ioctl(pad, PADREQ_PORT_STATE, &state) == 0,
                "the node after");
    close(pad);
    EXPECT_THAT(contents(file) == "mine\n", "the program's file holds '" + contents(file) + "'");
    return result();
}

int bad_pointers_fail_with_efault() {
    const long page = sysconf(_SC_PAGESIZE);
    // Three pages with three roles: the first becomes read-only, the second stays writable and the
    // third is unmapped.
    uint8_t* pages = static_cast<uint8_t*>(
        mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    uint8_t* read_only = pages;
    uint8_t* gone = pages + 2 * page;
    const pad_info_query mode_count = {PAD_MODE_INFO_TABLE, -1, 0}; // a query the pad answers
    // The query has to be copied in before the page becomes read-only.
    memcpy(read_only, &mode_count, sizeof mode_count);
    mprotect(read_only, page, PROT_READ);
    munmap(gone, page);
    // The driver has 32 bytes to deliver and only the first 16 have room, so the read has to fail
    // as a whole with EFAULT and not end in a crash.
    uint8_t* straddling = gone - 16; // 16 good bytes, then the unmapped page
    int pad = open(PAD_PORT0_DEVICE, O_RDONLY);
    int status = open(PAD_STATUS_DEVICE, O_RDONLY);
    // The functions take both descriptors and use the one their case is about, so that one table
    // can hold calls on either node.
    const struct {
        const char* what;
        long (*call)(int pad, int status, void* p);
        void* p;
    } cases[] = {
        {"read(pad, NULL, 32)", [](int fd, int, void* p) { return long(read(fd, p, 32)); },
         nullptr},
        {"read(pad, 16, 32)", [](int fd, int, void* p) { return long(read(fd, p, 32)); },
         reinterpret_cast<void*>(16)},
        {"read into a read-only page", [](int fd, int, void* p) { return long(read(fd, p, 32)); },
         read_only},
        {"read into an unmapped page", [](int fd, int, void* p) { return long(read(fd, p, 32)); },
         gone},
        {"read across into an unmapped page",
         [](int fd, int, void* p) { return long(read(fd, p, 32)); }, straddling},
        {"status read(NULL)", [](int, int fd, void* p) { return long(read(fd, p, 8)); }, nullptr},
        {"PORT_STATE at 16",
         [](int fd, int, void* p) { return long(ioctl(fd, PADREQ_PORT_STATE, p)); },
         reinterpret_cast<void*>(16)},
        {"MODE_INFO on an unmapped page",
         [](int fd, int, void* p) { return long(ioctl(fd, PADREQ_MODE_INFO, p)); }, gone},
        {"MODE_INFO on a read-only page",
         [](int fd, int, void* p) { return long(ioctl(fd, PADREQ_MODE_INFO, p)); }, read_only},
        {"SET_MODE from an unmapped page",
         [](int fd, int, void* p) { return long(ioctl(fd, PADREQ_SET_MODE, p)); }, gone},
        {"PAD_COUNT at NULL",
         [](int, int fd, void* p) { return long(ioctl(fd, PADREQ_PAD_COUNT, p)); }, nullptr},
    };
    for (const auto& c : cases) {
        // Cleared before the call, so an EFAULT left by the case before cannot make this one pass.
        errno = 0;
        long r = c.call(pad, status, c.p);
        EXPECT_THAT(r == -1 && errno == EFAULT, c.what);
    }
    uint8_t frame[32];
    // After the failed calls the node must still work: an error on the way out must leave no lock
    // held and no state half changed.
    EXPECT_THAT(read(pad, frame, 32) == 32, "the node still reads");
    close(pad);
    close(status);
    return result();
}

int paths_resolve_as_the_kernel_does() {
    const std::string link = work_path("devlink");
    // A link left by an earlier run would make symlink fail.
    unlink(link.c_str());
    EXPECT_THAT(symlink("/dev", link.c_str()) == 0, "symlink");
    int dev = open("/dev", O_RDONLY | O_DIRECTORY);
    int tmp = open("/tmp", O_RDONLY | O_DIRECTORY);
    char start[PATH_MAX];
    EXPECT_THAT(getcwd(start, sizeof start) != nullptr, "getcwd");
    const std::string through_link = link + "/ps2pad10";
    // The rows with no kind are paths that must not reach a node. A trailing slash asks for a
    // folder. For no-such-folder/.. the kernel looks up the folder before it goes back up, so the
    // path fails although shortening the text would give a node's name.
    const struct {
        const char* cwd; // nullptr: where it was
        int dirfd;
        const char* path;
        const char* kind; // "pad", "status", or nullptr when no node opens
    } cases[] = {
        {nullptr, AT_FDCWD, "/dev//ps2pad00", "pad"},
        {nullptr, AT_FDCWD, "//dev///ps2pad10", "pad"},
        {nullptr, AT_FDCWD, "/dev/./ps2padstat", "status"},
        {nullptr, AT_FDCWD, "/dev/../dev/ps2pad00", "pad"},
        {nullptr, dev, "ps2pad00", "pad"},
        {nullptr, dev, "./ps2padstat", "status"},
        {nullptr, tmp, "../dev/ps2pad10", "pad"},
        {nullptr, tmp, "/dev/ps2pad00", "pad"}, // an absolute path ignores the folder
        {nullptr, AT_FDCWD, through_link.c_str(), "pad"},
        {"/dev", AT_FDCWD, "ps2pad00", "pad"},
        {"/dev", AT_FDCWD, "./ps2padstat", "status"},
        {"/", AT_FDCWD, "dev/ps2pad10", "pad"},
        {"/dev", dev, "../tmp/ps2pad00", nullptr},
        {nullptr, AT_FDCWD, "/dev/ps2pad00/", nullptr},
        {nullptr, AT_FDCWD, "/dev/no-such-folder/../ps2pad00", nullptr},
        {nullptr, AT_FDCWD, "/tmp/ps2pad00", nullptr},
        {"/tmp", AT_FDCWD, "ps2pad00", nullptr},
        {nullptr, tmp, "ps2padstat", nullptr},
    };
    for (const auto& c : cases) {
        // Done for each row, also for those that name no folder, so that a relative path does not
        // depend on the row before.
        EXPECT_THAT(chdir(c.cwd != nullptr ? c.cwd : start) == 0, "chdir");
        int fd = openat(c.dirfd, c.path, O_RDONLY);
        std::string what = std::string(c.path) + " from " + (c.cwd ? c.cwd : "the start") +
                           (c.dirfd == AT_FDCWD ? "" : " (directory descriptor)");
        if (c.kind == nullptr) {
            EXPECT_THAT(fd == -1, what + " opened");
        } else {
            // An open that succeeds is not enough: the descriptor must also answer as the node
            // that was named, pad or status.
            EXPECT_THAT(fd >= 0 && node_kind(fd) == c.kind, what + " is no " + c.kind + " node");
        }
        if (fd >= 0) {
            close(fd);
        }
    }
    EXPECT_THAT(chdir(start) == 0, "chdir back");
    // Flags the kernel refuses for a device that is there.
    const struct {
        int flags;
        int error;
    } refused[] = {{O_RDWR | O_CREAT | O_EXCL, EEXIST}, {O_RDONLY | O_DIRECTORY, ENOTDIR}};
    for (const auto& r : refused) {
        errno = 0;
        int fd = open(PAD_PORT0_DEVICE, r.flags, 0600);
        EXPECT_THAT(fd == -1 && errno == r.error,
                    "open with flags " + std::to_string(r.flags) + " gave " + std::to_string(fd));
    }
    close(dev);
    close(tmp);
    unlink(link.c_str());
    return result();
}

#ifndef ROBUST_STATIC
// The descriptor that opendir itself uses is in the count. It is there in both counts that the
// caller compares, so it cancels out.
int count_descriptors() {
    int n = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (dirent* e = readdir(dir)) {
        n += e->d_name[0] != '.' ? 1 : 0;
    }
    closedir(dir);
    return n;
}
#endif

int stdio_reads_frames() {
#ifdef ROBUST_STATIC
    printf("skipped: a static program's fopen and fdopen open and read inside the C library, "
           "where no call can be interposed\n");
    return k_case_skipped;
#else
    // Counted before the first stream; the same count at the end shows that fclose gave back each
    // descriptor the streams used.
    const int before = count_descriptors();
    const struct {
        const char* what;
        FILE* (*open_stream)();
        size_t record;
        uint8_t first; // the first byte of the record
    } streams[] = {
        {"fopen pad0", [] { return fopen(PAD_PORT0_DEVICE, "r"); }, 32, 0xFF},
        {"fopen64 pad1", [] { return fopen64("/dev//ps2pad10", "re"); }, 32, 0xFF},
        {"fopen status", [] { return fopen(PAD_STATUS_DEVICE, "r"); }, 8, 1},
        {"fdopen pad0", [] { return fdopen(open(PAD_PORT0_DEVICE, O_RDONLY), "r"); }, 32, 0xFF},
    };
    for (const auto& s : streams) {
        FILE* f = s.open_stream();
        EXPECT_THAT(f != nullptr, s.what);
        if (f == nullptr) {
            continue;
        }
        // One row for each of two records. The arrays start at zero, so a first byte of 0xFF or 1
        // has to come from the node.
        uint8_t records[2][32] = {{0}};
        EXPECT_THAT(fread(records[0], 1, s.record, f) == s.record, std::string(s.what) + " fread");
        // A node gives one record for a read, so the stream has to go back to it for the second
        // one. The size and count arguments are swapped to ask for one whole record.
        EXPECT_THAT(fread(records[1], s.record, 1, f) == 1, std::string(s.what) + " fread again");
        EXPECT_THAT(records[0][0] == s.first && records[1][0] == s.first,
                    std::string(s.what) + " reads no record");
        int32_t v = -1;
        // The record length tells which node the stream is on: 8 bytes is the status node, which
        // answers another request than the pads.
        const unsigned long code = s.record == 8 ? PADREQ_PAD_COUNT : PADREQ_PORT_STATE;
        EXPECT_THAT(ioctl(fileno(f), code, &v) == 0 && v > 0,
                    std::string(s.what) + ": a request on its fileno");
        EXPECT_THAT(fclose(f) == 0, std::string(s.what) + " fclose");
    }
    EXPECT_THAT(count_descriptors() == before, "fclose left descriptors open");
    // An ordinary file must still open and read through the same function.
    FILE* other = fopen("/proc/self/stat", "r");
    EXPECT_THAT(other != nullptr && fgetc(other) != EOF, "another file through fopen");
    if (other != nullptr) {
        fclose(other);
    }
    return result();
#endif
}

int copies_are_the_same_node() {
    int pad = open(PAD_PORT0_DEVICE, O_RDONLY);
    int status = open(PAD_STATUS_DEVICE, O_RDONLY);
    // The copies are made while the table is built, in the order of its rows. The numbers 100,
    // 101, 200 and 300 lie apart, so that no copy replaces another.
    const struct {
        const char* how;
        int copy;
        const char* kind;
    } copies[] = {
        {"dup", dup(pad), "pad"},
        {"dup2", dup2(pad, 100), "pad"},
        {"dup3", dup3(pad, 101, O_CLOEXEC), "pad"},
        {"F_DUPFD", fcntl(pad, F_DUPFD, 200), "pad"},
        {"F_DUPFD_CLOEXEC", fcntl(pad, F_DUPFD_CLOEXEC, 300), "pad"},
        {"dup of the status node", dup(status), "status"},
        {"dup2 onto itself", dup2(pad, pad), "pad"},
    };
    // A new descriptor does not inherit close-on-exec; dup3 sets it because O_CLOEXEC was asked
    // for.
    EXPECT_THAT((fcntl(101, F_GETFD) & FD_CLOEXEC) != 0, "dup3 without close-on-exec");
    for (const auto& c : copies) {
        EXPECT_THAT(c.copy >= 0 && node_kind(c.copy) == c.kind, c.how);
    }
    // The copies are descriptors of their own: closing the first leaves them the node.
    close(pad);
    // The copies must not depend on the number they were made from: the kernel keeps the open file
    // as long as one descriptor refers to it.
    close(status);
    for (const auto& c : copies) {
        // The row that copies the pad onto itself has the pad's own number, which is closed by
        // now.
        if (c.copy != pad && c.copy != status) {
            EXPECT_THAT(node_kind(c.copy) == c.kind, std::string(c.how) + " after the close");
            EXPECT_THAT(close(c.copy) == 0, std::string(c.how) + " close");
        }
    }
    return result();
}

int opens_up_to_the_process_limit() {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    // Only the soft limit is lowered. The hard limit stays, so the old value can be set again at
    // the end. A limit of 200 allows the numbers 0 to 199.
    const rlimit lower = {200, limit.rlim_max};
    EXPECT_THAT(setrlimit(RLIMIT_NOFILE, &lower) == 0, "setrlimit");
    std::vector<int> fds;
    for (;;) {
        int fd = open(PAD_PORT1_DEVICE, O_RDONLY);
        if (fd < 0) {
            // Running out of descriptors has to be reported as the kernel does it, not as a
            // missing device.
            EXPECT_THAT(errno == EMFILE, "the open that failed");
            break;
        }
        fds.push_back(fd);
    }
    // More than 64 nodes open at once shows that the emulator has no smaller table of its own up
    // to that number.
    EXPECT_THAT(fds.size() > 64, std::to_string(fds.size()) + " opens");
    // The last open must get 199. A descriptor that the emulator kept for itself at the top would
    // take that number away from the program.
    EXPECT_THAT(!fds.empty() && fds.back() == 199, "the last open is not the limit's last number");
    EXPECT_THAT(!fds.empty() && node_kind(fds.back()) == "pad", "the last open");
    for (int fd : fds) {
        EXPECT_THAT(close(fd) == 0, "close");
    }
    setrlimit(RLIMIT_NOFILE, &limit);
    return result();
}

// One thread polls a pad until the log, a pipe nobody reads, is full and its write blocks;
// meanwhile the program's own descriptors answer as always.
int blocked_log_holds_up_no_other_descriptor() {
    // The number of the log pipe's read end, handed over by whoever starts the case. Without it
    // the case cannot run and counts as failed.
    const char* read_end = getenv("ROBUST_LOG_READ_FD");
    if (read_end == nullptr) {
        printf("no log pipe\n");
        return 1;
    }
    const int log_reader = atoi(read_end);
    const int pipe_size = fcntl(log_reader, F_GETPIPE_SZ);
    // Detached, because the thread is expected to stay blocked in its read and could never be
    // joined. It ends with the process.
    std::thread([] {
        int pad = open(PAD_PORT0_DEVICE, O_RDONLY);
        uint8_t frame[32];
        for (;;) {
            (void)read(pad, frame, sizeof frame);
        }
    }).detach();
    // Full (a line does not fit the last page) and still: the poller is stuck in the log's write.
    int queued = 0, before = -1;
    // Looks every 10 ms until less than a page of 4096 bytes is missing and nothing was added
    // since the last look. For a pipe of 65536 bytes that is at least 61440 bytes, twice the same
    // number.
    while (ioctl(log_reader, FIONREAD, &queued) == 0 &&
           (queued < pipe_size - 4096 || queued != before)) {
        before = queued;
        timespec pause = {0, 10000000};
        nanosleep(&pause, nullptr);
    }
    // The poller is now stuck inside a node call. The calls from here on would hang too if they
    // waited for a lock that it holds while it writes.
    int own = own_file("own bytes");
    char bytes[16] = {0};
    EXPECT_THAT(read(own, bytes, sizeof bytes) == 9, "read of the program's own file");
    int copy = dup(own);
    EXPECT_THAT(copy >= 0 && fcntl(copy, F_GETFD) >= 0, "dup and fcntl of its own file");
    EXPECT_THAT(dup2(own, copy) == copy && close(copy) == 0 && close(own) == 0,
                "dup2 and close of its own file");
    return result();
}

volatile sig_atomic_t g_ending_signals = 0;

// Adds with a plain assignment, as ++ on a volatile is deprecated in C++20. The attribute is for
// builds in which the case that uses the handler is skipped.
[[maybe_unused]] void count_ending_signal(int) {
    g_ending_signals = g_ending_signals + 1;
}

// The program polls a pad while its log, a pipe nobody reads, is full; SIGTERM and SIGINT,
// which a program handles to end, still reach it, and its loop sees them.
int ending_signals_pass_a_stalled_log() {
#ifdef __SANITIZE_THREAD__
    // Its runtime hands a signal on only when the thread enters one of its own interceptors,
    // which a loop of node reads, answered by the emulator alone, never does.
    printf("skipped: ThreadSanitizer holds the signals until its own interceptors run\n");
    return k_case_skipped;
#else
    const char* read_end = getenv("ROBUST_LOG_READ_FD");
    if (read_end == nullptr) {
        printf("no log pipe\n");
        return 1;
    }
    struct sigaction action {};
    action.sa_handler = count_ending_signal;
    // With no flags set, a system call that waits is interrupted by the signal and not restarted,
    // so the main loop gets back to its condition.
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    const int log_reader = atoi(read_end);
    const int pipe_size = fcntl(log_reader, F_GETPIPE_SZ);
    // A second thread watches the pipe, since the main thread is the one that gets stuck in the
    // log's write.
    std::thread([log_reader, pipe_size] {
        int queued = 0, before = -1;
        while (ioctl(log_reader, FIONREAD, &queued) == 0 &&
               (queued < pipe_size - 4096 || queued != before)) {
            before = queued;
            timespec pause = {0, 10000000};
            nanosleep(&pause, nullptr);
        }
        // Two different signals: a second one of the same kind could merge with the first while
        // that is pending, and the count would stop at 1.
        kill(getpid(), SIGTERM);
        kill(getpid(), SIGINT);
    }).detach();
    int pad = open(PAD_PORT0_DEVICE, O_RDONLY);
    uint8_t frame[32];
    // There is no check here. If a signal did not get through, the loop would not end, and the
    // case fails by hanging.
    while (g_ending_signals < 2) {
        (void)read(pad, frame, sizeof frame);
    }
    return result();
#endif
}

// Globals, since a signal handler gets only the signal number as its argument.
int g_handler_pad = -1;
int g_handler_pipe[2] = {-1, -1};
volatile sig_atomic_t g_handled = 0;
volatile sig_atomic_t g_handler_failures = 0;

// Calls on a node and on a pipe of the program's own, all safe in a handler.
void call_from_handler(int) {
    // The handler may run between a failed call and the line that reads errno, so it has to leave
    // errno as it found it.
    const int saved = errno;
    uint8_t frame[32];
    char c = 0;
    const int copy = dup(g_handler_pad);
    // The byte read from the pipe is the one just written, so the pipe does not fill up and the
    // read does not wait. If the write fails, the read is left out and the handler cannot block.
    const bool ok = read(g_handler_pad, frame, sizeof frame) == 32 &&
                    write(g_handler_pipe[1], "x", 1) == 1 && read(g_handler_pipe[0], &c, 1) == 1 &&
                    fcntl(g_handler_pipe[0], F_GETFD) >= 0 && copy >= 0 && close(copy) == 0;
    g_handler_failures = g_handler_failures + (ok ? 0 : 1);
    g_handled = g_handled + 1;
    errno = saved;
}

// The System V call is deprecated, and still in use.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
void install_with_sigset() {
    sigset(SIGALRM, call_from_handler);
}
#pragma GCC diagnostic pop

// A signal handler that reads a node and the program's own pipe while the interrupted code
// is itself in a node call, installed each way a program may install one.
int signal_handlers_call_into_nodes() {
    g_handler_pad = open(PAD_PORT0_DEVICE, O_RDONLY);
    EXPECT_THAT(g_handler_pad >= 0 && pipe(g_handler_pipe) == 0, "open and pipe");
    const struct {
        const char* how;
        void (*install)();
    } installers[] = {
        {"sigaction",
         [] {
             struct sigaction action {};
             action.sa_handler = call_from_handler;
             sigaction(SIGALRM, &action, nullptr);
         }},
        {"signal", [] { signal(SIGALRM, call_from_handler); }},
        {"sigset", install_with_sigset},
    };
    for (const auto& installer : installers) {
        // Both counters start again for each way of installing; the loop below waits for 200
        // signals under this handler.
        g_handled = 0;
        g_handler_failures = 0;
        installer.install();
        // The first signal comes after 1000 microseconds and then one in each further 1000, so 200
        // of them take about a fifth of a second or more.
        itimerval every_ms = {{0, 1000}, {0, 1000}};
        setitimer(ITIMER_REAL, &every_ms, nullptr);
        uint8_t frame[32];
        int32_t state = 0;
        // Stays in node calls nearly all the time, so that many signals arrive inside one. A lock
        // that the handler cannot take a second time would stop the program here.
        while (g_handled < 200) {
            (void)read(g_handler_pad, frame, sizeof frame);
            ioctl(g_handler_pad, PADREQ_REQUEST_STATE, &state);
        }
        // The timer is stopped before the counters are read, and before the next handler is
        // installed.
        itimerval off = {};
        setitimer(ITIMER_REAL, &off, nullptr);
        EXPECT_THAT(g_handler_failures == 0, std::string(installer.how) + ": " +
                                                 std::to_string(g_handler_failures) +
                                                 " handlers failed");
    }
    return result();
}

// The log is a pipe whose reader has gone: the calls answer as always and no SIGPIPE ends
// the program.
int log_without_a_reader_ends_nothing() {
    int pad = open(PAD_PORT0_DEVICE, O_RDONLY);
    uint8_t frame[32];
    int answered = 0;
    // Each read has a line to log and nobody to take it. An unhandled SIGPIPE would end the
    // process in this loop, before a check could print.
    for (int i = 0; i < 100; ++i) {
        answered += read(pad, frame, sizeof frame) == 32 ? 1 : 0;
    }
    EXPECT_THAT(answered == 100, std::to_string(answered) + " of 100 reads answered");
    EXPECT_THAT(close(pad) == 0, "close");
    return result();
}

// Requests the kernel answers for any descriptor, before the driver sees them.
int the_kernels_own_requests_act_on_a_node() {
    int pad = open(PAD_PORT0_DEVICE, O_RDONLY);
    // These two set and clear the same bit as fcntl with F_SETFD, so fcntl is used to see the
    // effect.
    EXPECT_THAT(ioctl(pad, FIOCLEX) == 0 && (fcntl(pad, F_GETFD) & FD_CLOEXEC) != 0, "FIOCLEX");
    EXPECT_THAT(ioctl(pad, FIONCLEX) == 0 && (fcntl(pad, F_GETFD) & FD_CLOEXEC) == 0, "FIONCLEX");
    int on = 1;
    // The request takes a pointer to the value. The flag it sets must also show in F_GETFL.
    EXPECT_THAT(ioctl(pad, FIONBIO, &on) == 0 && (fcntl(pad, F_GETFL) & O_NONBLOCK) != 0,
                "FIONBIO");
    int off = 0;
    // Asynchronous notice is off already, so this changes nothing and the kernel answers 0 without
    // asking the driver.
    EXPECT_THAT(ioctl(pad, FIOASYNC, &off) == 0, "FIOASYNC");
    EXPECT_THAT(node_kind(pad) == "pad", "the node after them");
    EXPECT_THAT(close(pad) == 0, "close");
    return result();
}

// F_GETFL gives back what the open asked for, and F_SETFL changes it, as on the device.
int open_flags_read_back() {
    // The bits that are compared. The kernel may report others, such as the one for large files,
    // which the open did not ask for.
    const int shown = O_ACCMODE | O_NONBLOCK | O_APPEND | O_PATH;
    for (int flags : {O_RDONLY, O_RDONLY | O_NONBLOCK, O_WRONLY, O_RDWR | O_APPEND, O_PATH}) {
        int pad = open(PAD_PORT0_DEVICE, flags);
        const std::string what = "open with flags " + std::to_string(flags);
        EXPECT_THAT(pad >= 0 && (fcntl(pad, F_GETFL) & shown) == flags, what);
        close(pad);
    }
    int pad = open(PAD_PORT0_DEVICE, O_RDONLY | O_NONBLOCK);
    // Clears O_NONBLOCK. F_SETFL cannot change the access mode, so the node is still read-only.
    EXPECT_THAT(fcntl(pad, F_SETFL, 0) == 0 && (fcntl(pad, F_GETFL) & shown) == O_RDONLY,
                "F_SETFL 0");
    int copy = dup(pad);
    // Status flags belong to the open file, which both descriptors share. Close-on-exec, in
    // contrast, belongs to one descriptor.
    EXPECT_THAT(fcntl(pad, F_SETFL, O_NONBLOCK) == 0 &&
                    (fcntl(copy, F_GETFL) & shown) == (O_RDONLY | O_NONBLOCK),
                "a copy shares the flags");
    close(copy);
    close(pad);
    return result();
}

// A frame read and a request into buffers wherever a program may have them: the heap, static
// storage, another thread's stack, an alternate signal stack, a page shared with the next.
uint8_t g_static_frame[32];
int g_alt_pad = -1;
// Three states: -1 while the handler has not run, 0 after a read that went wrong, 1 after a good
// one.
volatile sig_atomic_t g_alt_read = -1;

void read_on_the_alternate_stack(int) {
    // A local of the handler, which lies on the alternate stack because the handler is installed
    // with SA_ONSTACK.
    uint8_t frame[32] = {0};
    g_alt_read = read(g_alt_pad, frame, sizeof frame) == 32 && frame[0] == 0xFF ? 1 : 0;
}

int buffers_wherever_the_program_has_them() {
    int pad = open(PAD_PORT0_DEVICE, O_RDONLY);
    auto frame_into = [pad](uint8_t* p) {
        // Cleared first, so that the 0xFF bytes of an earlier read into the same place cannot pass
        // for a new frame.
        memset(p, 0, 32);
        return read(pad, p, 32) == 32 && p[0] == 0xFF && p[1] == 0xFF;
    };
    std::vector<uint8_t> heap(32);
    EXPECT_THAT(frame_into(heap.data()), "a heap buffer");
    EXPECT_THAT(frame_into(g_static_frame), "a static buffer");
    const long page = sysconf(_SC_PAGESIZE);
    uint8_t* pages = static_cast<uint8_t*>(
        mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    // Starts 16 bytes before the page's end, which puts half of the frame on each page.
    EXPECT_THAT(frame_into(pages + page - 16), "a buffer across two pages");
    // An index of -1 asks for the number of modes, which is 2 for this pad: digital and
    // dual-shock.
    pad_info_query* query = new pad_info_query{PAD_MODE_INFO_TABLE, -1, 0};
    EXPECT_THAT(ioctl(pad, PADREQ_MODE_INFO, query) == 0 && query->answer == 2,
                "MODE_INFO on the heap");
    delete query;
    std::atomic<uint8_t*> other_stack{nullptr};
    std::atomic<bool> read_done{false};
    // The thread makes its buffer's address known and then stays in its loop, because the buffer
    // exists only while the function runs.
    std::thread owner([&] {
        uint8_t frame[32];
        other_stack = frame;
        while (!read_done.load()) {
            std::this_thread::yield();
        }
    });
    while (other_stack.load() == nullptr) {
        std::this_thread::yield();
    }
    EXPECT_THAT(frame_into(other_stack.load()), "a buffer on another thread's stack");
    // Lets the thread go only after the read into its stack is over.
    read_done = true;
    owner.join();
    std::vector<uint8_t> alt(1 << 16);
    stack_t stack{};
    stack.ss_sp = alt.data();
    stack.ss_size = alt.size();
    EXPECT_THAT(sigaltstack(&stack, nullptr) == 0, "sigaltstack");
    g_alt_pad = pad;
    struct sigaction action {};
    action.sa_handler = read_on_the_alternate_stack;
    action.sa_flags = SA_ONSTACK;
    sigaction(SIGUSR1, &action, nullptr);
    // The signal goes to this thread, and its handler has run when raise returns. That matters
    // because an alternate stack is set for one thread.
    raise(SIGUSR1);
    EXPECT_THAT(g_alt_read == 1, "a read from a handler on an alternate stack");
    // The alternate stack is the vector's memory, so it must be switched off before the vector is
    // destroyed at the end of the function.
    stack.ss_flags = SS_DISABLE;
    sigaltstack(&stack, nullptr);
    munmap(pages, 2 * page);
    close(pad);
    return result();
}

// Limits a program sets on itself change no answer: the emulator writes no file (a file size
// limit would kill it with SIGXFSZ) and needs no new descriptor for a call.
int limits_the_program_sets_change_no_answer() {
    int pad = open(PAD_PORT0_DEVICE, O_RDONLY);
    int status = open(PAD_STATUS_DEVICE, O_RDONLY);
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    // First a small limit, then none at all: with 0 a write that would make a regular file longer
    // raises SIGXFSZ.
    for (rlim_t size : {rlim_t{8192}, rlim_t{0}}) {
        const rlimit small = {size, RLIM_INFINITY};
        EXPECT_THAT(setrlimit(RLIMIT_FSIZE, &small) == 0, "setrlimit(RLIMIT_FSIZE)");
        // No descriptor free: the lowest free number is the limit.
        int lowest = dup(0);
        close(lowest);
        // The numbers below the lowest free one are in use and those from the limit on are not
        // given out, so no new descriptor can be had. The nodes opened before stay usable.
        const rlimit none_free = {static_cast<rlim_t>(lowest), files.rlim_max};
        EXPECT_THAT(setrlimit(RLIMIT_NOFILE, &none_free) == 0, "setrlimit(RLIMIT_NOFILE)");
        std::vector<uint8_t> heap(32);
        pad_info_query* query = new pad_info_query{PAD_MODE_INFO_TABLE, -1, 0};
        uint8_t stack_frame[32] = {0};
        int32_t count = 0;
        const std::string limits = " with a file size limit of " + std::to_string(size);
        // Heap and stack are both tried, because the answer must reach either without a helper
        // file or a new descriptor.
        EXPECT_THAT(read(pad, heap.data(), 32) == 32 && heap[0] == 0xFF, "a heap read" + limits);
        EXPECT_THAT(read(pad, stack_frame, 32) == 32 && stack_frame[0] == 0xFF,
                    "a stack read" + limits);
        EXPECT_THAT(ioctl(pad, PADREQ_MODE_INFO, query) == 0 && query->answer == 2,
                    "MODE_INFO" + limits);
        EXPECT_THAT(ioctl(status, PADREQ_PAD_COUNT, &count) == 0 && count == 2,
                    "PAD_COUNT" + limits);
        errno = 0;
        // Shows that the limit was in force during the calls above.
        EXPECT_THAT(open(PAD_PORT1_DEVICE, O_RDONLY) == -1 && errno == EMFILE,
                    "an open beyond the descriptor limit");
        delete query;
        // Restored inside the loop, because the next round needs a free number for its dup.
        setrlimit(RLIMIT_NOFILE, &files);
    }
    const rlimit unlimited = {RLIM_INFINITY, RLIM_INFINITY};
    setrlimit(RLIMIT_FSIZE, &unlimited);
    close(pad);
    close(status);
    return result();
}

// The frame an idle dual-shock pad sends in digital mode, its header and no button held: not
// the node file's zeros (every button held).
bool idle_frame(const uint8_t* frame) {
    // The two 0xFF after the header are the button bytes, where a 1 bit means not held. The
    // remaining 28 bytes must be zero, since all 32 are compared.
    uint8_t expected[32] = {0xFF, 0xFF, 0xFF, 0xFF};
    return memcmp(frame, expected, sizeof expected) == 0;
}

// An address of a page that was mapped and is no longer.
template <typename T> T* unmapped() {
    // The address was a good one a moment ago and belongs to no mapping now. A later mmap may get
    // the same page, so the pointer should be used at once.
    const long page = sysconf(_SC_PAGESIZE);
    void* p = mmap(nullptr, page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    munmap(p, page);
    return static_cast<T*>(p);
}

// Every way to read a node besides read: each gets the driver's frame, or fails as the kernel
// fails it for a character device whose driver has read but no llseek.
int reads_that_bypass_read_get_the_drivers_answer() {
    int pad = open(PAD_PORT0_DEVICE, O_RDONLY);
    // The frames column tells the loop how to check the buffer: 1 for a frame at the start, 2 for
    // one more at offset 32, -1 for two equal halves, 0 for no check. A positive offset changes
    // nothing, as 4096 gives the same frame as 0, while a negative one is refused.
    const struct {
        const char* what;
        ssize_t (*read_it)(int fd, uint8_t* frame); // reads into frame[0..63]
        ssize_t result;
        int frames; // whole frames at 0 and 32; -1: the first 16 bytes twice
        int error;
    } reads[] = {
        {"pread", [](int fd, uint8_t* f) { return pread(fd, f, 32, 0); }, 32, 1, 0},
        {"pread at 4096", [](int fd, uint8_t* f) { return pread64(fd, f, 32, 4096); }, 32, 1, 0},
        {"pread at -1", [](int fd, uint8_t* f) { return pread(fd, f, 32, -1); }, -1, 0, EINVAL},
        {"readv of two frames",
         [](int fd, uint8_t* f) {
             // Each part of the list is a read of its own for the driver, so two parts of 32 bytes
             // get two whole frames.
             iovec parts[] = {{f, 32}, {f + 32, 32}};
             return readv(fd, parts, 2);
         },
         64, 2, 0},
        {"readv of two halves, each a read of its own",
         [](int fd, uint8_t* f) {
             // Each part gets the beginning of a frame. The second does not go on at byte 16 where
             // the first one stopped.
             iovec parts[] = {{f, 16}, {f + 32, 16}};
             return readv(fd, parts, 2);
         },
         32, -1, 0},
        {"readv stops at the first short read",
         [](int fd, uint8_t* f) {
             // The driver gives 32 bytes for the 40 asked. That is a short read, so the second
             // part is not tried and the sum is 32.
             iovec parts[] = {{f, 40}, {f + 40, 8}};
             return readv(fd, parts, 2);
         },
         32, 1, 0},
        {"readv with a bad list", [](int fd, uint8_t*) { return readv(fd, unmapped<iovec>(), 1); },
         -1, 0, EFAULT},
        {"readv into a bad buffer",
         [](int fd, uint8_t*) {
             iovec parts[] = {{nullptr, 32}};
             return readv(fd, parts, 1);
         },
         -1, 0, EFAULT},
        {"preadv",
         [](int fd, uint8_t* f) {
             iovec parts[] = {{f, 32}};
             return preadv(fd, parts, 1, 0);
         },
         32, 1, 0},
        {"preadv2 at the position",
         [](int fd, uint8_t* f) {
             // An offset of -1 stands for the current position and makes this call act like readv.
             iovec parts[] = {{f, 32}, {f + 32, 32}};
             return preadv2(fd, parts, 2, -1, 0);
         },
         64, 2, 0},
        {"preadv2 without waiting",
         [](int fd, uint8_t* f) {
             iovec parts[] = {{f, 32}};
             // The flag asks for an answer without waiting, which a driver with a plain read
             // cannot promise.
             return preadv2(fd, parts, 1, 0, RWF_NOWAIT);
         },
         -1, 0, EOPNOTSUPP},
#ifndef ROBUST_STATIC // a static program's syscall is the emulator's own way to the kernel
        {"syscall(SYS_read)",
         [](int fd, uint8_t* f) { return ssize_t(syscall(SYS_read, fd, f, 32)); }, 32, 1, 0},
        {"syscall(SYS_pread64)",
         [](int fd, uint8_t* f) { return ssize_t(syscall(SYS_pread64, fd, f, 32, 0)); }, 32, 1, 0},
        {"syscall(SYS_readv)",
         [](int fd, uint8_t* f) {
             iovec parts[] = {{f, 32}};
             return ssize_t(syscall(SYS_readv, fd, parts, 1));
         },
         32, 1, 0},
        {"syscall(SYS_ioctl) and syscall(SYS_read) on syscall(SYS_openat)",
         [](int, uint8_t* f) {
             int fd = int(syscall(SYS_openat, AT_FDCWD, PAD_PORT1_DEVICE, O_RDONLY));
             int32_t state = -1;
             // If the request fails the case gives -2, and if the close fails it gives -3, so the
             // printed number names the step.
             const bool ok = syscall(SYS_ioctl, fd, PADREQ_PORT_STATE, &state) == 0 && state == 1;
             ssize_t n = ok ? ssize_t(syscall(SYS_read, fd, f, 32)) : -2;
             return syscall(SYS_close, fd) == 0 ? n : -3;
         },
         32, 1, 0},
#endif
    };
    for (const auto& r : reads) {
        uint8_t frame[64];
        memset(frame, 0, sizeof frame);
        errno = 0;
        const ssize_t n = r.read_it(pad, frame);
        // errno is compared only where a failure is expected, as a successful call does not set
        // it.
        EXPECT_THAT(n == r.result && (r.result >= 0 || errno == r.error),
                    std::string(r.what) + " gave " + std::to_string(n));
        // In the case of two halves, bytes 16 to 31 were not written and are still zero. The idle
        // frame has zeros there too, so the same comparison works on the first half.
        const bool frames = r.frames == -1 ? memcmp(frame, frame + 32, 16) == 0 && idle_frame(frame)
                            : r.frames == 2 ? idle_frame(frame) && idle_frame(frame + 32)
                            : r.frames == 1 ? idle_frame(frame)
                                            : true;
        EXPECT_THAT(frames, std::string(r.what) + ": not the driver's frame");
    }
    EXPECT_THAT(close(pad) == 0, "close");
    return result();
}

// The descriptors of a_node_refuses_what_its_driver_lacks: one of each kind of open.
struct opens {
    int rdonly, wronly, rdwr, path, epoll;
};

// What a pad node refuses, as the kernel does for a driver with only open, read, ioctl and
// release, and what each kind of open allows.
int a_node_refuses_what_its_driver_lacks() {
    // The descriptors are opened together, one for each kind of access, so a row can show that a
    // refusal depends on how the node was opened.
    const opens o = {open(PAD_PORT0_DEVICE, O_RDONLY), open(PAD_PORT0_DEVICE, O_WRONLY),
                     open(PAD_PORT1_DEVICE, O_RDWR), open(PAD_PORT0_DEVICE, O_PATH),
                     epoll_create1(0)};
    EXPECT_THAT(o.rdonly >= 0 && o.wronly >= 0 && o.rdwr >= 0 && o.path >= 0, "the opens");
    // Static, because the lambdas in the table capture nothing and can reach only names that need
    // no capture.
    static uint8_t bytes[32];
    static const iovec part = {bytes, sizeof bytes};
    // Where two reasons to refuse apply, the kernel's order decides. A write on a read-only open
    // gives EBADF before anyone asks whether the driver can write; with write access it is EINVAL,
    // also for zero bytes.
    const struct {
        const char* what;
        long (*call)(const opens& o);
        long result;
        int error; // when the result is -1
    } calls[] = {
        {"write, read-only", [](const opens& o) { return long(write(o.rdonly, bytes, 32)); }, -1,
         EBADF},
        {"write, write-only", [](const opens& o) { return long(write(o.wronly, bytes, 32)); }, -1,
         EINVAL},
        {"write, read-write", [](const opens& o) { return long(write(o.rdwr, bytes, 32)); }, -1,
         EINVAL},
        {"write of nothing", [](const opens& o) { return long(write(o.rdwr, bytes, 0)); }, -1,
         EINVAL},
        {"pwrite", [](const opens& o) { return long(pwrite(o.rdwr, bytes, 32, 0)); }, -1, EINVAL},
        {"writev, read-only", [](const opens& o) { return long(writev(o.rdonly, &part, 1)); }, -1,
         EBADF},
        {"pwritev", [](const opens& o) { return long(pwritev(o.wronly, &part, 1, 0)); }, -1,
         EINVAL},
#ifndef __SANITIZE_THREAD__ // its own mmap interceptor answers a node's mmap there
        {"mmap",
         [](const opens& o) {
             return mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE, o.rdonly, 0) == MAP_FAILED ? -1L
                                                                                           : 0L;
         },
         -1, ENODEV},
        {"mmap shared and writable of a read-only open",
         [](const opens& o) {
             // A shared writable mapping needs write access, and that is checked before the
             // driver's lack of mmap. So this gives EACCES where a private read-only mapping gives
             // ENODEV.
             void* m = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, o.rdonly, 0);
             return m == MAP_FAILED ? -1L : 0L;
         },
         -1, EACCES},
        {"mmap of a write-only open",
         [](const opens& o) {
             // A mapping needs read access to the file even when it is private, so this open fails
             // on its access mode too.
             return mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE, o.wronly, 0) == MAP_FAILED ? -1L
                                                                                           : 0L;
         },
         -1, EACCES},
#endif
        {"lseek", [](const opens& o) { return long(lseek(o.rdonly, 0, SEEK_SET)); }, -1, ESPIPE},
        {"lseek to the end", [](const opens& o) { return long(lseek(o.rdwr, 0, SEEK_END)); }, -1,
         ESPIPE},
        // The driver has no poll: epoll takes no such file.
        {"epoll_ctl",
         [](const opens& o) {
             epoll_event event{};
             event.events = EPOLLIN;
             return long(epoll_ctl(o.epoll, EPOLL_CTL_ADD, o.rdonly, &event));
         },
         -1, EPERM},
        {"read, write-only",
         [](const opens& o) {
             uint8_t frame[32];
             return long(read(o.wronly, frame, 32));
         },
         -1, EBADF},
        {"request, write-only",
         [](const opens& o) {
             // Requests do not depend on read or write access. The row expects the state itself,
             // 1, as the result.
             int32_t state = -1;
             return ioctl(o.wronly, PADREQ_PORT_STATE, &state) == 0 ? long(state) : -1L;
         },
         1, 0},
        {"read, read-write",
         [](const opens& o) {
             uint8_t frame[32];
             return read(o.rdwr, frame, 32) == 32 && idle_frame(frame) ? 32L : -1L;
         },
         32, 0},
        {"read, O_PATH",
         [](const opens& o) {
             uint8_t frame[32];
             return long(read(o.path, frame, 32));
         },
         -1, EBADF},
        {"pread, O_PATH",
         [](const opens& o) {
             uint8_t frame[32];
             return long(pread(o.path, frame, 32, 0));
         },
         -1, EBADF},
        {"request, O_PATH",
         [](const opens& o) {
             // An O_PATH descriptor names the file without opening the device, so no request
             // reaches the driver.
             int32_t state = -1;
             return long(ioctl(o.path, PADREQ_PORT_STATE, &state));
         },
         -1, EBADF},
        {"write, O_PATH", [](const opens& o) { return long(write(o.path, bytes, 32)); }, -1, EBADF},
        {"lseek, O_PATH", [](const opens& o) { return long(lseek(o.path, 0, SEEK_SET)); }, -1,
         EBADF},
    };
    for (const auto& c : calls) {
        errno = 0;
        const long r = c.call(o);
        // With an expected result of -1 the error has to match as well; for other results errno is
        // ignored.
        EXPECT_THAT(r == c.result && (r != -1 || errno == c.error),
                    std::string(c.what) + " gave " + std::to_string(r));
    }
    for (int fd : {o.rdonly, o.wronly, o.rdwr, o.path, o.epoll}) {
        EXPECT_THAT(close(fd) == 0, "close");
    }
    return result();
}

// A request code in the MIPS layout.
uint32_t request_code(uint32_t dir, uint32_t size, uint32_t number) {
    // The direction takes the top three bits, the size the 13 below it, then the type and the
    // number with eight each. Direction 6, size 12, type 0x70 and number 7 give 0xc00c7007.
    return dir << 29 | size << 16 | uint32_t(PADREQ_TYPE) << 8 | number;
}

// Requests the driver does not know fail with ENOTTY before any record is looked at, with a
// log or without (robust_tests runs this case both ways).
int unknown_requests_fail_with_enotty() {
    const int pad = open(PAD_PORT0_DEVICE, O_RDONLY);
    const int status = open(PAD_STATUS_DEVICE, O_RDONLY);
    // Each request is sent with a NULL record. The last two rows are known codes, so they get as
    // far as the record and fail with EFAULT; the others must be turned down before that.
    const struct {
        const char* what;
        int fd;
        unsigned long code;
        int error;
    } requests[] = {
        {"unknown, answering", pad, request_code(PADREQ_DIR_READ, 4, 0x40), ENOTTY},
        {"unknown, taking a record", pad, request_code(PADREQ_DIR_WRITE, 8, 0x41), ENOTTY},
        {"unknown, both ways", pad, request_code(PADREQ_DIR_READ | PADREQ_DIR_WRITE, 12, 0x42),
         ENOTTY},
        {"a pad request on the status node", status, PADREQ_SET_MODE, ENOTTY},
        {"the status request on a pad node", pad, PADREQ_PAD_COUNT, ENOTTY},
        {"a known request", pad, PADREQ_SET_MODE, EFAULT},
        {"a known answer", pad, PADREQ_PORT_STATE, EFAULT},
    };
    for (const auto& r : requests) {
        errno = 0;
        EXPECT_THAT(ioctl(r.fd, r.code, nullptr) == -1 && errno == r.error,
                    std::string(r.what) + " with a NULL record");
    }
    close(pad);
    close(status);
    return result();
}

// The stat family, access and realpath on the node paths and descriptors: a character device
// of everyone's, 240:minor, the same file by path and by descriptor.
int a_node_is_a_character_device() {
#ifdef ROBUST_STATIC
    printf("skipped: a static program's stat family, access and realpath are its C library's "
           "own\n");
    return k_case_skipped;
#else
    const std::string link = work_path("devlink-stat");
    unlink(link.c_str());
    EXPECT_THAT(symlink("/dev", link.c_str()) == 0, "symlink");
    // Static, like the descriptor below, so that the lambdas without captures can use it. The
    // value is assigned separately because it depends on the link.
    static std::string through_link;
    through_link = link + "/ps2pad10";
    static int pad = -1;
    pad = open(PAD_PORT1_DEVICE, O_RDONLY);
    // The answer that the others are measured against: each way of asking has to give the same
    // device and inode numbers.
    struct stat by_path {};
    EXPECT_THAT(stat(PAD_PORT1_DEVICE, &by_path) == 0, "stat");
    const struct {
        const char* what;
        int (*get)(struct stat* st);
    } stats[] = {
        {"stat", [](struct stat* st) { return stat(PAD_PORT1_DEVICE, st); }},
        {"lstat", [](struct stat* st) { return lstat(PAD_PORT1_DEVICE, st); }},
        {"stat //dev//", [](struct stat* st) { return stat("//dev//ps2pad10", st); }},
        {"stat through a link", [](struct stat* st) { return stat(through_link.c_str(), st); }},
        {"fstat", [](struct stat* st) { return fstat(pad, st); }},
        {"fstatat", [](struct stat* st) { return fstatat(AT_FDCWD, PAD_PORT1_DEVICE, st, 0); }},
        {"fstatat, no link followed",
         [](struct stat* st) {
             return fstatat(AT_FDCWD, PAD_PORT1_DEVICE, st, AT_SYMLINK_NOFOLLOW);
         }},
        {"fstatat of the descriptor",
         [](struct stat* st) { return fstatat(pad, "", st, AT_EMPTY_PATH); }},
        {"statx",
         [](struct stat* st) {
             // The answer of statx has another layout, with device numbers in two parts. It is
             // copied into a struct stat so that the loop can check it like the rest.
             struct statx x {};
             int r = statx(AT_FDCWD, PAD_PORT1_DEVICE, 0, STATX_BASIC_STATS, &x);
             st->st_mode = x.stx_mode;
             st->st_rdev = makedev(x.stx_rdev_major, x.stx_rdev_minor);
             st->st_dev = makedev(x.stx_dev_major, x.stx_dev_minor);
             st->st_ino = x.stx_ino;
             st->st_size = off_t(x.stx_size);
             return r;
         }},
        {"statx of the descriptor",
         [](struct stat* st) {
             struct statx x {};
             // An empty path with AT_EMPTY_PATH means the descriptor itself.
             int r = statx(pad, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &x);
             st->st_mode = x.stx_mode;
             st->st_rdev = makedev(x.stx_rdev_major, x.stx_rdev_minor);
             st->st_dev = makedev(x.stx_dev_major, x.stx_dev_minor);
             st->st_ino = x.stx_ino;
             st->st_size = off_t(x.stx_size);
             return r;
         }},
    };
    for (const auto& s : stats) {
        struct stat st {};
        EXPECT_THAT(s.get(&st) == 0, s.what);
        // Everyone may read and write: the lower twelve bits are exactly 0666, with no set-id or
        // sticky bit.
        EXPECT_THAT(S_ISCHR(st.st_mode) && (st.st_mode & 07777) == 0666,
                    std::string(s.what) + ": mode " + std::to_string(st.st_mode));
        // The minor number repeats the digits of the node's name: 0x10 for ps2pad10 and 0 for
        // ps2pad00, while the status node has 0xff.
        EXPECT_THAT(major(st.st_rdev) == 240 && minor(st.st_rdev) == 0x10 && st.st_size == 0,
                    std::string(s.what) + ": device number or size");
        EXPECT_THAT(st.st_dev == by_path.st_dev && st.st_ino == by_path.st_ino,
                    std::string(s.what) + ": another file than stat's");
    }
    struct stat status {
    }, pad0{}, null{};
    EXPECT_THAT(stat(PAD_STATUS_DEVICE, &status) == 0 && minor(status.st_rdev) == 0xff &&
                    stat(PAD_PORT0_DEVICE, &pad0) == 0 && minor(pad0.st_rdev) == 0 &&
                    pad0.st_ino != by_path.st_ino,
                "the other nodes' device numbers");
    // The null device is 1:3 on Linux, so the system's own answer came through unchanged.
    EXPECT_THAT(stat("/dev/null", &null) == 0 && major(null.st_rdev) == 1 &&
                    minor(null.st_rdev) == 3,
                "a device of the host's");
    errno = 0;
    EXPECT_THAT(stat("/tmp/ps2pad00", &null) == -1 && errno == ENOENT, "a node name elsewhere");
    const int dev = open("/dev", O_RDONLY | O_DIRECTORY);
    // The calls run while the table is built. The loop compares their results, and the error
    // column tells it whether to expect 0 or -1.
    const struct {
        const char* what;
        int result;
        int error;
    } accesses[] = {
        {"access F_OK", access(PAD_PORT0_DEVICE, F_OK), 0},
        {"access R_OK|W_OK", access(PAD_STATUS_DEVICE, R_OK | W_OK), 0},
        {"access X_OK", access(PAD_PORT0_DEVICE, X_OK), EACCES},
        {"faccessat", faccessat(dev, "ps2pad10", R_OK, 0), 0},
        {"faccessat AT_EACCESS", faccessat(AT_FDCWD, through_link.c_str(), W_OK, AT_EACCESS), 0},
        {"euidaccess", euidaccess(PAD_PORT1_DEVICE, R_OK), 0},
    };
    for (const auto& a : accesses) {
        EXPECT_THAT(a.result == (a.error == 0 ? 0 : -1), a.what);
    }
    close(dev);
    char resolved[PATH_MAX] = {0};
    // The link disappears from the result, which is the node's plain path.
    EXPECT_THAT(realpath(through_link.c_str(), resolved) != nullptr &&
                    strcmp(resolved, PAD_PORT1_DEVICE) == 0,
                std::string("realpath through a link: ") + resolved);
    // With no buffer given, realpath allocates the result and the caller has to free it.
    char* made = realpath("/dev/../dev/./ps2padstat", nullptr);
    EXPECT_THAT(made != nullptr && strcmp(made, PAD_STATUS_DEVICE) == 0, "realpath, allocated");
    free(made);
    close(pad);
    unlink(link.c_str());
    return result();
#endif
}

// A node descriptor that outlives an exec is still the node in the new program, which is
// preloaded too: its reads and requests are the driver's, what its open allowed still holds,
// and a close-on-exec one is gone.
int node_inherited_across_exec() {
#ifndef ROBUST_PRELOADED
    printf("skipped: the emulator is linked into this test, and no program it execs has it\n");
    return k_case_skipped;
#else
    // The case runs twice. The first process opens the nodes and starts this program again with
    // their numbers in the variable; the second finds the variable, checks the descriptors and
    // returns before it would open and start anything itself.
    if (const char* handed = getenv("ROBUST_INHERITED")) {
        int pad = -1, wronly = -1, path = -1, cloexec = -1;
        EXPECT_THAT(sscanf(handed, "%d %d %d %d", &pad, &wronly, &path, &cloexec) == 4, handed);
        uint8_t frame[32] = {0};
        int32_t state = -1;
        EXPECT_THAT(read(pad, frame, 32) == 32 && idle_frame(frame), "read");
        memset(frame, 0, sizeof frame);
        EXPECT_THAT(pread(pad, frame, 32, 0) == 32 && idle_frame(frame), "pread");
        EXPECT_THAT(ioctl(pad, PADREQ_PORT_STATE, &state) == 0 && state == 1, "request");
        errno = 0;
        // This process did not make the open, yet the access it was opened with has to hold.
        EXPECT_THAT(read(wronly, frame, 32) == -1 && errno == EBADF, "read, write-only");
        EXPECT_THAT(ioctl(wronly, PADREQ_PORT_STATE, &state) == 0, "request, write-only");
        struct stat st {};
        // The O_PATH descriptor was opened on the status node, hence the minor number 0xff.
        EXPECT_THAT(fstat(path, &st) == 0 && S_ISCHR(st.st_mode) && minor(st.st_rdev) == 0xff,
                    "fstat, O_PATH");
        errno = 0;
        EXPECT_THAT(read(path, frame, 8) == -1 && errno == EBADF, "read, O_PATH");
        // F_GETFD fails only for a number that is not open, so this shows that exec closed the
        // node.
        EXPECT_THAT(fcntl(cloexec, F_GETFD) == -1, "the close-on-exec node is still open");
        for (int fd : {pad, wronly, path}) {
            EXPECT_THAT(close(fd) == 0, "close");
        }
        return result();
    }
    const int pad = open(PAD_PORT0_DEVICE, O_RDONLY);
    const int wronly = open(PAD_PORT1_DEVICE, O_WRONLY);
    const int path = open(PAD_STATUS_DEVICE, O_PATH);
    // The one descriptor of the four with close-on-exec; the other three have to survive.
    const int cloexec = open(PAD_PORT0_DEVICE, O_RDONLY | O_CLOEXEC);
    const std::string handed = std::to_string(pad) + " " + std::to_string(wronly) + " " +
                               std::to_string(path) + " " + std::to_string(cloexec);
    // Sends out what is buffered before the child can print anything of its own.
    fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        // Set in the child alone, so the first process does not take itself for the second.
        setenv("ROBUST_INHERITED", handed.c_str(), 1);
        // Starts the same program by the kernel's link to it, with the case's name as its
        // argument. The name has to match the entry in k_cases.
        execl("/proc/self/exe", "robust_cases", "node_inherited_across_exec",
              static_cast<char*>(nullptr));
        // Reached only if the exec failed; 127 is then reported by the check below.
        _exit(127);
    }
    int status = 0;
    // The test for a child comes first: after a failed fork the number is -1, which waitpid would
    // take as any child.
    EXPECT_THAT(child > 0 && ends_in_time(child, 20, status) && WIFEXITED(status) &&
                    WEXITSTATUS(status) == 0,
                "the exec'd program saw another node (status " + std::to_string(status) + ")");
    return result();
#endif
}

// The text in an entry is what a caller asks for, and it is the same as the function's name. A
// case that is not listed here cannot be found.
const program_case k_cases[] = {
    {"fork_while_threads_use_nodes", fork_while_threads_use_nodes},
    {"closed_behind_the_emulators_back", closed_behind_the_emulators_back},
    {"own_descriptors_stay_the_programs", own_descriptors_stay_the_programs},
    {"bad_pointers_fail_with_efault", bad_pointers_fail_with_efault},
    {"paths_resolve_as_the_kernel_does", paths_resolve_as_the_kernel_does},
    {"stdio_reads_frames", stdio_reads_frames},
    {"copies_are_the_same_node", copies_are_the_same_node},
    {"opens_up_to_the_process_limit", opens_up_to_the_process_limit},
    {"blocked_log_holds_up_no_other_descriptor", blocked_log_holds_up_no_other_descriptor},
    {"signal_handlers_call_into_nodes", signal_handlers_call_into_nodes},
    {"log_without_a_reader_ends_nothing", log_without_a_reader_ends_nothing},
    {"ending_signals_pass_a_stalled_log", ending_signals_pass_a_stalled_log},
    {"the_kernels_own_requests_act_on_a_node", the_kernels_own_requests_act_on_a_node},
    {"open_flags_read_back", open_flags_read_back},
    {"buffers_wherever_the_program_has_them", buffers_wherever_the_program_has_them},
    {"limits_the_program_sets_change_no_answer", limits_the_program_sets_change_no_answer},
    {"reads_that_bypass_read_get_the_drivers_answer",
     reads_that_bypass_read_get_the_drivers_answer},
    {"a_node_refuses_what_its_driver_lacks", a_node_refuses_what_its_driver_lacks},
    {"unknown_requests_fail_with_enotty", unknown_requests_fail_with_enotty},
    {"a_node_is_a_character_device", a_node_is_a_character_device},
    {"node_inherited_across_exec", node_inherited_across_exec},
};

} // namespace

// Compares whole names, so a part of one finds nothing. The result points into the table, which
// lasts as long as the program, and is nullptr for an unknown name.
const program_case* find_case(const std::string& name) {
    for (const program_case& c : k_cases) {
        if (name == c.name) {
            return &c;
        }
    }
    return nullptr;
}

} // namespace robust
