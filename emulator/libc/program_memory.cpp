// Copies to and from a program's buffers. The kernel takes whatever range a call names and
// lets a fault become EFAULT; the emulator does what is as cheap where it can prove the range
// good, and lets the kernel check it otherwise:
// - on the calling thread's live stack (from its stack pointer up to its stack's top, where
//   every frame of its callers lives, mapped and writable), a plain copy;
// - elsewhere, one copy by the kernel from or into the program's range within this process
//   (process_vm_readv, process_vm_writev);
// - where those do not exist (qemu-user) or are refused (a seccomp filter), through a pipe of
//   the emulator's own: written from the range, or read into it.
// No file is written, so no limit on file sizes applies.
#include "libc/program_memory.h"

#include "libc/own_fd.h"
#include "libc/real_calls.h"
#include "libc/signals.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <sys/uio.h>
#include <unistd.h>

namespace pademu {
namespace detail {
namespace {

// The calling thread's stack, learnt at its first copy (pthread_getattr_np allocates, so never
// for the first time inside a signal handler).
struct stack_range {
    uintptr_t low = 0;
    uintptr_t high = 0;
    bool tried = false;
};
__attribute__((tls_model("initial-exec"))) thread_local stack_range t_stack;

void learn_stack(stack_range& s) {
    s.tried = true;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) {
        return;
    }
    void* low = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attr, &low, &size) == 0) {
        s.low = reinterpret_cast<uintptr_t>(low);
        s.high = s.low + size;
    }
    pthread_attr_destroy(&attr);
}

// Whether [p, p + n) lies between this frame and the top of the stack this frame is on.
__attribute__((noinline)) bool on_live_stack(const void* p, size_t n) {
    stack_range& s = t_stack;
    if (!s.tried) {
        if (in_program_handler()) {
            return false;
        }
        learn_stack(s);
    }
    const uintptr_t sp = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    const uintptr_t at = reinterpret_cast<uintptr_t>(p);
    // The frame itself must be on that stack: a handler on an alternate stack is not.
    return sp >= s.low && sp < s.high && at >= sp && at < s.high && n <= s.high - at;
}

std::atomic<bool> g_vm_refused{false}; // process_vm_* are missing or refused here

// One copy by the kernel; nullopt when it cannot be asked.
std::optional<bool> vm_copy(void* to, const void* from, size_t n, bool from_program) {
    if (g_vm_refused.load(std::memory_order_relaxed)) {
        return std::nullopt;
    }
    iovec local{from_program ? to : const_cast<void*>(from), n};
    iovec remote{from_program ? const_cast<void*>(from) : to, n};
    const ssize_t done = from_program ? process_vm_readv(getpid(), &local, 1, &remote, 1, 0)
                                      : process_vm_writev(getpid(), &local, 1, &remote, 1, 0);
    if (done < 0 && (errno == ENOSYS || errno == EPERM)) {
        g_vm_refused.store(true, std::memory_order_relaxed);
        return std::nullopt;
    }
    return done == static_cast<ssize_t>(n);
}

// The pipe, made by this process (a forked child makes its own), both ends moved out of the
// program's way.
std::mutex g_pipe_mu;
struct copy_pipe {
    own_fd read_end;
    own_fd write_end;
    pid_t process;
};
std::optional<copy_pipe> g_pipe; // under g_pipe_mu

bool ready_pipe() {
    if (g_pipe && g_pipe->process == getpid() && still_ours(g_pipe->read_end) &&
        still_ours(g_pipe->write_end)) {
        return true;
    }
    if (g_pipe) {
        // A forked child's copy of its parent's pipe, or a number the program has taken over.
        release_descriptor(g_pipe->read_end);
        release_descriptor(g_pipe->write_end);
        g_pipe.reset();
    }
    int ends[2];
    if (pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) {
        return false;
    }
    std::optional<own_fd> r = adopt_descriptor(ends[0]);
    std::optional<own_fd> w = adopt_descriptor(ends[1]);
    if (!r || !w) {
        if (r) {
            real().close(r->fd);
        }
        if (w) {
            real().close(w->fd);
        }
        return false;
    }
    g_pipe = copy_pipe{*r, *w, getpid()};
    return true;
}

void drain(int fd) {
    char scrap[256];
    while (real().read(fd, scrap, sizeof scrap) > 0) {
    }
}

bool pipe_copy(void* to, const void* from, size_t n) {
    std::lock_guard<std::mutex> lock(g_pipe_mu);
    if (!ready_pipe()) {
        errno = EFAULT;
        return false;
    }
    const int r = g_pipe->read_end.fd, w = g_pipe->write_end.fd;
    auto* out = static_cast<uint8_t*>(to);
    const auto* in = static_cast<const uint8_t*>(from);
    for (size_t done = 0; done < n;) {
        const size_t piece = n - done < 4096 ? n - done : 4096;
        const ssize_t written = write(w, in + done, piece);
        const ssize_t got = written > 0 ? real().read(r, out + done, piece) : -1;
        if (written != static_cast<ssize_t>(piece) || got != written) {
            drain(r);
            return false;
        }
        done += piece;
    }
    return true;
}

bool checked_copy(void* to, const void* from, size_t n, bool from_program) {
    if (std::optional<bool> copied = vm_copy(to, from, n, from_program)) {
        return *copied;
    }
    return pipe_copy(to, from, n);
}

} // namespace

bool copy_from_program(void* to, const void* from, size_t n) {
    if (on_live_stack(from, n)) {
        memcpy(to, from, n);
        return true;
    }
    return checked_copy(to, from, n, true);
}

bool copy_to_program(void* to, const void* from, size_t n) {
    if (on_live_stack(to, n)) {
        memcpy(to, from, n);
        return true;
    }
    return checked_copy(to, from, n, false);
}

void learn_this_threads_stack() {
    if (!t_stack.tried && !in_program_handler()) {
        learn_stack(t_stack);
    }
}

void prepare_program_copies() {
    // Where the kernel has no copy within a process, the pipe is made now, before the program
    // may lower its descriptor limit.
    uint8_t probe = 0, copy = 0;
    if (!vm_copy(&copy, &probe, 1, true)) {
        std::lock_guard<std::mutex> lock(g_pipe_mu);
        ready_pipe();
    }
}

} // namespace detail
} // namespace pademu
