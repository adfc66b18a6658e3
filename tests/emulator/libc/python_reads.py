#!/usr/bin/env python3
"""The nodes as a Python program uses them, under the preloaded emulator: every read gets the
driver's frame, and what the driver has no operation for fails as on the machine.
  pademu python3 python_reads.py"""
import errno
import mmap
import os
import stat
import sys

PAD = "/dev/ps2pad00"
IDLE = b"\xff\xff\xff\xff" + bytes(28)  # an idle pad in digital mode; zeros: every button held
failures = []


def check(what, got, expected):
    if got != expected:
        failures.append(f"{what}: {got!r}, expected {expected!r}")


def error_of(call):
    try:
        call()
    except OSError as e:
        return errno.errorcode.get(e.errno, e.errno)
    return "no error"


check("exists", os.path.exists(PAD), True)
check("a character device", stat.S_ISCHR(os.stat(PAD).st_mode), True)
check("access", os.access(PAD, os.R_OK | os.W_OK), True)
check("realpath", os.path.realpath("/dev//./ps2pad00"), PAD)

fd = os.open(PAD, os.O_RDONLY)
check("os.read", os.read(fd, 32), IDLE)
check("os.pread", os.pread(fd, 32, 0), IDLE)
check("os.pread far on", os.pread(fd, 32, 1 << 20), IDLE)
buffers = [bytearray(32), bytearray(32)]
check("os.readv", os.readv(fd, buffers), 64)
check("os.readv buffers", [bytes(b) for b in buffers], [IDLE, IDLE])
first = bytearray(32)
check("os.preadv", os.preadv(fd, [first], 0), 32)
check("os.preadv buffer", bytes(first), IDLE)
check("os.fstat", stat.S_ISCHR(os.fstat(fd).st_mode), True)
check("os.fstat same file", os.fstat(fd).st_ino, os.stat(PAD).st_ino)
check("os.write, read-only", error_of(lambda: os.write(fd, b"x")), "EBADF")
check("os.lseek", error_of(lambda: os.lseek(fd, 0, os.SEEK_SET)), "ESPIPE")
check("mmap", error_of(lambda: mmap.mmap(fd, 4096, prot=mmap.PROT_READ)), "ENODEV")
os.close(fd)

writer = os.open(PAD, os.O_WRONLY)
check("os.write, write-only", error_of(lambda: os.write(writer, b"x")), "EINVAL")
check("os.read, write-only", error_of(lambda: os.read(writer, 32)), "EBADF")
os.close(writer)

with open(PAD, "rb", buffering=0) as stream:
    check("open().read", stream.read(32), IDLE)

for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
