# Cross build for big-endian MIPS Linux (o32) with Debian's g++-mips-linux-gnu, to catch byte
# order faults; CTest runs the tests under qemu-mips.
#   cmake -S . -B build-mips -DCMAKE_TOOLCHAIN_FILE=cmake/mips-linux-gnu.cmake
set(MIPS_TRIPLET mips-linux-gnu)
set(MIPS_QEMU qemu-mips)
include(${CMAKE_CURRENT_LIST_DIR}/debian-mips-cross.cmake)
