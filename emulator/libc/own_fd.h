// The emulator's own descriptors (its log, the control socket and its clients) in a program
// that may close or reuse any number behind the emulator's back.
#ifndef PADEMU_OWN_FD_H
#define PADEMU_OWN_FD_H

#include <cstddef>
#include <optional>
#include <signal.h>
#include <sys/types.h>

namespace pademu {
namespace detail {

// A descriptor the emulator opened, with what it referred to when it was taken.
struct own_fd {
    int fd;
    dev_t device;
    ino_t inode;
};

// Moves `fd` to a high number, close-on-exec, where a program that counts up from 3 does not
// look, and closes the old number. Empty (and `fd` closed) when it cannot be done.
std::optional<own_fd> adopt_descriptor(int fd);
// `fd` as it is (already moved), with what it refers to now. Empty when it is no descriptor.
std::optional<own_fd> identify_descriptor(int fd);
// True while the number still refers to what was adopted: false once the program closed it,
// whether or not it reused the number for a file of its own.
bool still_ours(const own_fd& own);
// Writes all of `n` bytes to one of the emulator's own descriptors. A pipe whose reader has
// gone fails with EPIPE, a file over the program's size limit with EFBIG, and neither raises
// SIGPIPE or SIGXFSZ in the program: the signals are blocked for the write and taken back if
// it raised them, unless the program held them already (as this thread's mask says, or
// `program_mask` when the caller has changed the mask). `written`, when given, gets how many
// bytes were written, also when they were not all.
bool write_own(int fd, const char* data, size_t n, const sigset_t* program_mask = nullptr,
               size_t* written = nullptr);
// For the emulator's own threads, which block every signal: the program holds none of them, so
// a SIGPIPE or SIGXFSZ a write raises is always taken back.
extern const sigset_t k_held_by_none;
// Closes it if it is still ours; a number the program reused is left to the program.
void release_descriptor(const own_fd& own);

} // namespace detail
} // namespace pademu

#endif
