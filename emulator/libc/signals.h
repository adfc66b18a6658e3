// Signals around a node call. The kernel delivers a signal on the way back from a system call,
// never in the middle of one; a node call does the same, so that a handler may itself call a
// node (whose lock the interrupted call holds) or any other descriptor.
#ifndef PADEMU_LIBC_SIGNALS_H
#define PADEMU_LIBC_SIGNALS_H

#include <signal.h>

namespace pademu {
namespace detail {

// For the scope of a node call in a program's thread: a signal that arrives meanwhile reaches
// the program's handler as the scope ends (faults excepted, which are never held back).
// Nested scopes deliver at the outermost end.
class node_call_scope {
  public:
    node_call_scope();
    ~node_call_scope();
    node_call_scope(const node_call_scope&) = delete;
    node_call_scope& operator=(const node_call_scope&) = delete;
    // The program's own signal mask of this thread where the scope changed it, else nullptr
    // (the thread's mask is the program's).
    const sigset_t* program_mask() const;
};

// Whether a handler the program installed is running in this thread (delivered by the
// emulator's wrapper): such a thread must not allocate, even on its first node call.
bool in_program_handler();

// At the start of each of the emulator's own threads: the program's signals go to its own
// threads.
void block_signals_in_this_thread();

} // namespace detail
} // namespace pademu

#endif
