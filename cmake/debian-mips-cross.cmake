# Shared by the Debian MIPS toolchain files: MIPS_TRIPLET names the cross compiler
# (g++-${MIPS_TRIPLET}) and MIPS_QEMU the qemu-user program that runs its programs.
# Programs are linked statically, so qemu needs no target root to run them.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mips)
set(CMAKE_C_COMPILER ${MIPS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${MIPS_TRIPLET}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${MIPS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${MIPS_QEMU})
set(QUORIN_STATIC_PROGRAMS ON CACHE BOOL "Link programs statically")
