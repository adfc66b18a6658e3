# Cross build for the pad machine itself: an R5900 (little-endian, o32, single-precision FPU)
# running Linux, with a toolchain and C library built for it.
#   cmake -S . -B build-r5900 -DCMAKE_TOOLCHAIN_FILE=cmake/r5900-linux.cmake \
#         -DR5900_TOOLCHAIN_PREFIX=/opt/r5900/bin/mipsr5900el-linux-gnu- \
#         [-DR5900_SYSROOT=DIR] [-DR5900_EMULATOR="PROGRAM;ARG..."]
# Without R5900_EMULATOR no test can run on this machine, so the tests are not built.
set(R5900_TOOLCHAIN_PREFIX "mipsr5900el-linux-gnu-" CACHE STRING
    "Path and prefix of the R5900 compilers: PREFIX gcc and PREFIX g++")
set(R5900_SYSROOT "" CACHE PATH "The target's root (headers and libraries); empty: the compiler's own")
set(R5900_EMULATOR "" CACHE STRING "Runs an R5900 program on this machine, for CTest; empty: none")
# try_compile projects read this file again and see only what is listed here.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES R5900_TOOLCHAIN_PREFIX R5900_SYSROOT
     R5900_EMULATOR)

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mips)
set(CMAKE_C_COMPILER ${R5900_TOOLCHAIN_PREFIX}gcc)
set(CMAKE_CXX_COMPILER ${R5900_TOOLCHAIN_PREFIX}g++)
# Its FPU has single precision only: doubles would need software helpers.
set(CMAKE_C_FLAGS_INIT "-march=r5900 -mabi=32 -EL -mhard-float -msingle-float")
set(CMAKE_CXX_FLAGS_INIT "-march=r5900 -mabi=32 -EL -mhard-float -msingle-float")
if(R5900_SYSROOT)
  set(CMAKE_SYSROOT ${R5900_SYSROOT})
  set(CMAKE_FIND_ROOT_PATH ${R5900_SYSROOT})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
if(R5900_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${R5900_EMULATOR})
else()
  set(QUORIN_BUILD_TESTS OFF CACHE BOOL "Build the tests")
endif()
set(QUORIN_BUILD_BENCH OFF CACHE BOOL "Build the benchmarks")
