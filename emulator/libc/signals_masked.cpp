// Signals during a node call, in a static program: its C library installs handlers inside
// itself, where no call can be wrapped, so the thread's signals (faults excepted) are masked
// for the call instead, and come as the mask is put back.
#include "libc/signals.h"

#include <csignal>
#include <initializer_list>

namespace pademu {
namespace detail {
namespace {

thread_local int t_depth = 0;
thread_local sigset_t t_saved;

} // namespace

node_call_scope::node_call_scope() {
    if (t_depth++ == 0) {
        sigset_t all;
        sigfillset(&all);
        for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) {
            sigdelset(&all, fault);
        }
        pthread_sigmask(SIG_BLOCK, &all, &t_saved);
    }
}

node_call_scope::~node_call_scope() {
    if (--t_depth == 0) {
        pthread_sigmask(SIG_SETMASK, &t_saved, nullptr);
    }
}

const sigset_t* node_call_scope::program_mask() const {
    return &t_saved;
}

bool in_program_handler() {
    return false;
}

void block_signals_in_this_thread() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
}

} // namespace detail
} // namespace pademu
