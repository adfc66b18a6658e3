// Signals during a node call, in a dynamic program: held back instead of masked, at no cost
// to a call. Each handler the program installs (sigaction, signal, bsd_signal, sysv_signal,
// sigset) is installed behind a wrapper of the emulator's; a signal that comes while its thread is
// inside a node call is kept, with its details, and sent again to the thread as the call
// ends, in the order they came, where the kernel would deliver it: on the way out of the call.
// Faults are never wrapped: they are the thread's own and cannot wait.
#undef _FORTIFY_SOURCE

#include "libc/signals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <sys/syscall.h>
#include <unistd.h>

// The sanitizers' own sigaction, where one is linked in: it must see every handler.
extern "C" int __interceptor_sigaction(int, const struct sigaction*, struct sigaction*)
    __attribute__((weak));

namespace pademu {
namespace detail {
namespace {

#define PADEMU_TLS __attribute__((tls_model("initial-exec"))) thread_local

using sigaction_call = int (*)(int, const struct sigaction*, struct sigaction*);

sigaction_call real_sigaction() {
    static const sigaction_call call = [] {
        if (__interceptor_sigaction != nullptr) {
            return static_cast<sigaction_call>(__interceptor_sigaction);
        }
        return reinterpret_cast<sigaction_call>(dlsym(RTLD_NEXT, "sigaction"));
    }();
    return call;
}

// Signals that arrived during this thread's node call, in order. More than fit are sent again
// without their details.
const int k_kept = 8;
struct kept_signal {
    int signal;
    siginfo_t info;
};
PADEMU_TLS int t_depth = 0;
PADEMU_TLS int t_kept_count = 0;
PADEMU_TLS kept_signal t_kept[k_kept];
PADEMU_TLS int t_handler_depth = 0;

// The program's handler of each signal. Written under g_actions_mu with every signal blocked;
// the wrapper reads the handler and flags alone.
struct program_action {
    std::atomic<void*> handler{nullptr}; // nullptr: none of the program's is wrapped
    std::atomic<int> flags{0};
    struct sigaction whole {};
};
program_action g_actions[NSIG];
std::mutex g_actions_mu;

bool is_fault(int signal) {
    return signal == SIGSEGV || signal == SIGBUS || signal == SIGFPE || signal == SIGILL ||
           signal == SIGTRAP || signal == SIGSYS;
}

bool names_a_handler(const struct sigaction& a) {
    return (a.sa_flags & SA_SIGINFO) != 0 || (a.sa_handler != SIG_DFL && a.sa_handler != SIG_IGN);
}

void run_program_handler(int signal, siginfo_t* info, void* context) {
    program_action& a = g_actions[signal];
    void* handler = a.handler.load(std::memory_order_acquire);
    const int flags = a.flags.load(std::memory_order_relaxed);
    if (handler == nullptr) {
        return; // taken away while this one was on its way
    }
    if ((flags & SA_RESETHAND) != 0) {
        // The kernel puts the default back before the handler runs; the wrapper does it here.
        struct sigaction plain {};
        plain.sa_handler = SIG_DFL;
        real_sigaction()(signal, &plain, nullptr);
        a.handler.store(nullptr, std::memory_order_release);
    }
    ++t_handler_depth;
    if ((flags & SA_SIGINFO) != 0) {
        reinterpret_cast<void (*)(int, siginfo_t*, void*)>(handler)(signal, info, context);
    } else {
        reinterpret_cast<void (*)(int)>(handler)(signal);
    }
    --t_handler_depth;
}

void wrapper(int signal, siginfo_t* info, void* context) {
    if (t_depth == 0) {
        const int error = errno; // the interrupted code's, whatever the handler does
        run_program_handler(signal, info, context);
        errno = error;
        return;
    }
    // Inside a node call: kept for its end. A standard signal already kept is one pending
    // signal, as in the kernel; a real-time one is queued.
    for (int i = 0; i < t_kept_count && i < k_kept; ++i) {
        if (t_kept[i].signal == signal && signal < SIGRTMIN) {
            return;
        }
    }
    if (t_kept_count < k_kept) {
        t_kept[t_kept_count].signal = signal;
        t_kept[t_kept_count].info = *info;
    }
    ++t_kept_count;
}

// Sends the kept signals to this thread again, outside the call, so that the kernel delivers
// each to its handler as it would have at the call's end.
void deliver_kept() {
    const int error = errno;
    const pid_t process = getpid();
    const pid_t thread = static_cast<pid_t>(syscall(SYS_gettid));
    const int count = t_kept_count;
    t_kept_count = 0;
    for (int i = 0; i < count && i < k_kept; ++i) {
        kept_signal k = t_kept[i];
        if (syscall(SYS_rt_tgsigqueueinfo, process, thread, k.signal, &k.info) != 0) {
            syscall(SYS_tgkill, process, thread, k.signal);
        }
    }
    errno = error;
}

// Installs `act` for the program, behind the wrapper when it names a handler; `old` as the
// program set it before.
int install(int signal, const struct sigaction* act, struct sigaction* old) {
    if (signal <= 0 || signal >= NSIG || is_fault(signal) || signal == SIGKILL ||
        signal == SIGSTOP) {
        return real_sigaction()(signal, act, old);
    }
    sigset_t all, saved;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &saved); // a handler that installs one waits
    int result;
    {
        std::lock_guard<std::mutex> lock(g_actions_mu);
        program_action& a = g_actions[signal];
        const bool was_wrapped = a.handler.load(std::memory_order_relaxed) != nullptr;
        const struct sigaction before = a.whole;
        if (act != nullptr && names_a_handler(*act)) {
            struct sigaction wrapped = *act;
            wrapped.sa_sigaction = wrapper;
            wrapped.sa_flags = (act->sa_flags | SA_SIGINFO) & ~SA_RESETHAND;
            result = real_sigaction()(signal, &wrapped, old);
            if (result == 0) {
                a.whole = *act;
                a.flags.store(act->sa_flags, std::memory_order_relaxed);
                a.handler.store((act->sa_flags & SA_SIGINFO) != 0
                                    ? reinterpret_cast<void*>(act->sa_sigaction)
                                    : reinterpret_cast<void*>(act->sa_handler),
                                std::memory_order_release);
            }
        } else {
            result = real_sigaction()(signal, act, old);
            if (result == 0 && act != nullptr) {
                a.handler.store(nullptr, std::memory_order_release);
            }
        }
        if (result == 0 && old != nullptr && was_wrapped && (old->sa_flags & SA_SIGINFO) != 0 &&
            old->sa_sigaction == wrapper) {
            *old = before;
        }
    }
    const int error = errno;
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    errno = error;
    return result;
}

sighandler_t install_simple(int signal, sighandler_t handler, int flags, bool mask_itself) {
    struct sigaction act {
    }, old{};
    act.sa_handler = handler;
    sigemptyset(&act.sa_mask);
    if (mask_itself && signal > 0 && signal < NSIG) {
        sigaddset(&act.sa_mask, signal);
    }
    act.sa_flags = flags;
    if (install(signal, &act, &old) != 0) {
        return SIG_ERR;
    }
    return old.sa_handler;
}

} // namespace

node_call_scope::node_call_scope() {
    ++t_depth;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

node_call_scope::~node_call_scope() {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (--t_depth == 0 && t_kept_count != 0) {
        std::atomic_signal_fence(std::memory_order_seq_cst);
        deliver_kept();
    }
}

const sigset_t* node_call_scope::program_mask() const {
    return nullptr;
}

bool in_program_handler() {
    return t_handler_depth > 0;
}

void block_signals_in_this_thread() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
}

} // namespace detail
} // namespace pademu

extern "C" {

int sigaction(int signal, const struct sigaction* act, struct sigaction* old) {
    return pademu::detail::install(signal, act, old);
}

sighandler_t signal(int signal, sighandler_t handler) {
    return pademu::detail::install_simple(signal, handler, SA_RESTART, true);
}

sighandler_t bsd_signal(int signal, sighandler_t handler) {
    return pademu::detail::install_simple(signal, handler, SA_RESTART, true);
}

sighandler_t sysv_signal(int signal, sighandler_t handler) {
    return pademu::detail::install_simple(signal, handler, SA_RESETHAND | SA_NODEFER, false);
}

sighandler_t __sysv_signal(int signal, sighandler_t handler) {
    return pademu::detail::install_simple(signal, handler, SA_RESETHAND | SA_NODEFER, false);
}

// The System V call, which the C library makes with its own inner sigaction: the signal is
// held (SIG_HOLD) or given the disposition and let through; the answer is SIG_HOLD when it
// was held before, else the disposition it had.
sighandler_t sigset(int signal, sighandler_t disposition) {
    sigset_t one, before;
    if (sigemptyset(&one) != 0 || sigaddset(&one, signal) != 0) {
        return SIG_ERR;
    }
    struct sigaction act {
    }, old{};
    act.sa_handler = disposition;
    sigemptyset(&act.sa_mask);
    const bool hold = disposition == SIG_HOLD;
    if (pademu::detail::install(signal, hold ? nullptr : &act, &old) != 0 ||
        sigprocmask(hold ? SIG_BLOCK : SIG_UNBLOCK, &one, &before) != 0) {
        return SIG_ERR;
    }
    return sigismember(&before, signal) ? SIG_HOLD : old.sa_handler;
}

} // extern "C"
