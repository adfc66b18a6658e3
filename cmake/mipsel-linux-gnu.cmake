# Cross build for little-endian MIPS Linux (o32), the pad machine's byte order and ABI, with
# Debian's g++-mipsel-linux-gnu; CTest runs the tests under qemu-mipsel.
#   cmake -S . -B build-mipsel -DCMAKE_TOOLCHAIN_FILE=cmake/mipsel-linux-gnu.cmake
set(MIPS_TRIPLET mipsel-linux-gnu)
set(MIPS_QEMU qemu-mipsel)
include(${CMAKE_CURRENT_LIST_DIR}/debian-mips-cross.cmake)
