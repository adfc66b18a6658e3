#include "scenario/whole_lines.h"

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace pademu {

bool take_back_partial_write(int fd, size_t done) {
    if (done == 0) {
        return true;
    }
    const int error = errno; // the caller reports the write's own error
    struct stat st {};
    // Appending or not, the offset is where the write's bytes end.
    const off_t end = lseek(fd, 0, SEEK_CUR);
    const bool cut = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && end >= 0 &&
                     static_cast<size_t>(end) >= done &&
                     ftruncate(fd, end - static_cast<off_t>(done)) == 0 &&
                     lseek(fd, end - static_cast<off_t>(done), SEEK_SET) >= 0;
    errno = error;
    return cut;
}

} // namespace pademu
