// The emulated driver on its own: its interface, its model, its scripting.
#include "pad_log.h"
#include "pademu.h"
#include "control/server.h"
#include "driver/node_calls.h"
#include "ps2pad_driver.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

extern "C" {
// Drives the emulated driver from inside the test process, with ordinary open, read, ioctl and
// close calls on its node paths. A test starts from a reset model, changes it through calls such
// as press, unplug or set_timing, or through command lines and the control socket, and then looks
// at the result through a node, a view of the pad or the log of calls. Model, log and timing
// belong to the process, so what one test sets lasts until the next reset. Tests that expect a
// command to be finished at once set both timings to zero first.
int __open_2(const char*, int);
int __open64_2(const char*, int);
int open64(const char*, int, ...);
int openat64(int, const char*, int, ...);
// Fortified builds call this in place of read. The last argument is the size of the buffer, and
// the C library's own version ends the program when the count is larger, so the tests keep the
// count within it.
ssize_t __read_chk(int, void*, size_t, size_t);
}

namespace {

// Resets the model before a test and closes the descriptors from open_node after it. A descriptor
// opened in another way is the test's own to close.
class Emulator : public ::testing::Test {
  protected:
    void SetUp() override { pademu::reset(); }
    void TearDown() override {
        for (int fd : fds_) {
            close(fd);
        }
    }
    int open_node(const char* path) {
        // The answer source test compares these flags with the code it sees for an open, so a
        // change here has to be made there too. A failed open is reported but does not stop the
        // test; the -1 is kept and its close merely fails.
        int fd = open(path, O_RDONLY | O_NONBLOCK);
        EXPECT_GE(fd, 0) << path;
        fds_.push_back(fd);
        return fd;
    }
    std::vector<int> fds_;
};

mode_t current_umask() {
    // The mask can be read only by setting it, so it is zero for a moment and then put back. A
    // file that another thread creates in between would get no mask.
    mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// The preset is a value no test expects as an answer, so a request that returns 0 without writing
// its word shows up in the comparison.
int32_t int_request(int fd, uint32_t code, int32_t preset = -99) {
    int32_t v = preset;
    EXPECT_EQ(ioctl(fd, code, &v), 0) << std::hex << code;
    return v;
}

// The status record holds four bytes for a port, so the byte is at offset 3 for port 0 and at
// offset 7 for port 1.
uint8_t status_byte3(int status_fd, int port) {
    uint8_t s[8];
    EXPECT_EQ(read(status_fd, s, 8), 8);
    return s[4 * port + 3];
}

TEST_F(Emulator, EveryOpenEntryPointReachesTheNodes) {
    // The open functions take a variable argument list, so each is wrapped in a lambda without
    // captures, which converts to the plain function pointer of the table.
    const struct {
        const char* name;
        int (*open_fn)(const char*);
    } entries[] = {
        {"open", [](const char* p) { return open(p, O_RDONLY); }},
        {"open64", [](const char* p) { return open64(p, O_RDONLY); }},
        {"openat", [](const char* p) { return openat(AT_FDCWD, p, O_RDONLY); }},
        {"openat64", [](const char* p) { return openat64(AT_FDCWD, p, O_RDONLY); }},
        {"__open_2", [](const char* p) { return __open_2(p, O_RDONLY); }},
        {"__open64_2", [](const char* p) { return __open64_2(p, O_RDONLY); }},
    };
    for (const auto& e : entries) {
        int fd = e.open_fn("/dev/ps2pad10");
        ASSERT_GE(fd, 0) << e.name;
        uint8_t frame[32];
        EXPECT_EQ(__read_chk(fd, frame, 32, sizeof frame), 32) << e.name;
        // The driver's own count must go up by one and return to zero, which shows that open and
        // close both reached it and not the system alone.
        EXPECT_EQ(pademu::open_descriptors(pademu::node::pad1), 1) << e.name;
        EXPECT_EQ(close(fd), 0);
        EXPECT_EQ(pademu::open_descriptors(pademu::node::pad1), 0) << e.name;
    }
}

TEST_F(Emulator, OtherFilesGoToTheSystem) {
    char path[] = "/tmp/pademu-test-XXXXXX";
    int file = mkstemp(path);
    ASSERT_GE(file, 0);
    ASSERT_EQ(write(file, "hello", 5), 5);
    close(file);

    // Opened while the test works on its own file, so that the emulator has a node descriptor to
    // tell apart from the others.
    int node = open_node("/dev/ps2pad00");
    file = open(path, O_RDONLY);
    ASSERT_GE(file, 0);
    EXPECT_NE(file, node);
    char text[8] = {0};
    EXPECT_EQ(read(file, text, sizeof text), 5);
    EXPECT_STREQ(text, "hello");
    // Back to the start with a cleared buffer, so that the second read has to deliver the text
    // again and cannot pass on what the first one left.
    ASSERT_EQ(lseek(file, 0, SEEK_SET), 0);
    memset(text, 0, sizeof text);
    EXPECT_EQ(__read_chk(file, text, sizeof text, sizeof text), 5);
    EXPECT_STREQ(text, "hello");
    int pending = -1;
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    ASSERT_EQ(write(pipe_fds[1], "abc", 3), 3);
    EXPECT_EQ(ioctl(pipe_fds[0], FIONREAD, &pending), 0);
    EXPECT_EQ(pending, 3);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    EXPECT_EQ(close(file), 0);
    unlink(path);

    // A created file gets the mode asked for, through both entry points.
    for (int at : {0, 1}) {
        // The mode is an optional argument that has to be passed on when O_CREAT is given. With a
        // mask of 022 the file keeps 0604, with 077 it gets 0600. O_EXCL needs the path to be
        // gone, hence the unlink before the loop and in it.
        file = at ? openat(AT_FDCWD, path, O_WRONLY | O_CREAT | O_EXCL, 0604)
                  : open(path, O_WRONLY | O_CREAT | O_EXCL, 0604);
        ASSERT_GE(file, 0);
        struct stat info;
        ASSERT_EQ(fstat(file, &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0604u & ~current_umask());
        close(file);
        unlink(path);
    }

    EXPECT_EQ(open("/dev/ps2pad01", O_RDONLY), -1); // not one of the driver's nodes
    EXPECT_EQ(errno, ENOENT);
    // Only the node's own open reached the driver.
    EXPECT_EQ(padtest::logged(), std::vector<std::string>{"open pad0"});
}

TEST_F(Emulator, RequestCodesAreDecodedTheMipsWay) {
    int pad = open_node("/dev/ps2pad00");
    int status = open_node("/dev/ps2padstat");
    // The direction takes the top three bits in the MIPS layout and the top two on x86. So
    // 0x80047003 has direction 2 on x86 but direction 4 here, with size 4, type 0x70 and number 3
    // the same in both.
    const struct {
        int fd;
        unsigned long code;
        int error;
    } refused[] = {
        {pad, 0x80047003ul, ENOTTY},                          // x86 _IOR('p', 3, int)
        {pad, PADREQ_ENCODE(PADREQ_DIR_READ, 8, 3), ENOTTY},  // right number, wrong size
        {pad, PADREQ_ENCODE(PADREQ_DIR_WRITE, 4, 3), ENOTTY}, // wrong direction
        {pad, (PADREQ_REQUEST_STATE & ~0xFF00u) | ('q' << 8), ENOTTY},
        {pad, PADREQ_ENCODE(PADREQ_DIR_READ, 4, 6), ENOTTY}, // no request 6
        {pad, PADREQ_PAD_COUNT, ENOTTY},                     // a status-node request
        {status, PADREQ_PORT_STATE, ENOTTY},                 // a pad-node request
    };
    for (const auto& c : refused) {
        // Four words give room for the largest record among these codes, and the -9 shows that a
        // refused request leaves the caller's memory alone.
        int32_t v[4] = {-9, -9, -9, -9};
        errno = 0;
        EXPECT_EQ(ioctl(c.fd, c.code, v), -1) << std::hex << c.code;
        EXPECT_EQ(errno, c.error) << std::hex << c.code;
        EXPECT_EQ(v[0], -9);
    }
    // The kernel takes the code as 32 bits: a sign-extended code is the same request.
    int32_t v[2] = {-9, -9};
    EXPECT_EQ(ioctl(pad,
                    static_cast<unsigned long>(
                        static_cast<long>(static_cast<int32_t>(PADREQ_PORT_STATE))),
                    v),
              0);
    // The size comes from the code: exactly four bytes were written.
    EXPECT_EQ(v[0], 1);
    EXPECT_EQ(v[1], -9);
}

TEST_F(Emulator, ModeSwitchChangesTheTypeTheStatusNodeReports) {
    pademu::set_timing(0, 0);
    int status = open_node("/dev/ps2padstat");
    int pad = open_node("/dev/ps2pad10");
    // The upper half of this byte is the pad's type, 4 for digital and 7 for dual-shock. Pressure
    // mode keeps the type and changes the lower half, from 0x73 to 0x79.
    EXPECT_EQ(status_byte3(status, 1), 0x41); // a dual-shock pad starts digital
    // The 1 is a place in the pad's table of modes, not a type; place 0 is digital and place 1 is
    // dual-shock.
    pad_mode_setting to_dualshock = {1, PAD_MODE_LOCK};
    ASSERT_EQ(ioctl(pad, PADREQ_SET_MODE, &to_dualshock), 0);
    EXPECT_EQ(status_byte3(status, 1), 0x73);
    ASSERT_EQ(ioctl(pad, PADREQ_ENTER_PRESSURE, 0), 0);
    EXPECT_EQ(status_byte3(status, 1), 0x79);
    EXPECT_EQ(int_request(pad, PADREQ_REQUEST_STATE), PAD_REQUEST_COMPLETE);

    uint8_t frame[32];
    pademu::press(1, pademu::button::cross);
    ASSERT_EQ(read(pad, frame, 32), 32);
    EXPECT_EQ(frame[2], 0xFF);
    // A held button is a 0 bit. Cross is bit 6 of this byte, so 0xFF without 0x40 leaves 0xBF.
    EXPECT_EQ(frame[3], 0xBF);
    // The pressure bytes start at offset 8 of the frame and cross has index 6, so its pressure is
    // byte 14.
    EXPECT_EQ(frame[8 + 6], 255); // cross pressure

    pad_mode_setting back = {0, PAD_MODE_UNLOCK};
    ASSERT_EQ(ioctl(pad, PADREQ_SET_MODE, &back), 0);
    EXPECT_EQ(status_byte3(status, 1), 0x41);
    // Leaving dual-shock mode also ends pressure mode; no PADREQ_EXIT_PRESSURE was sent.
    EXPECT_FALSE(pademu::view(1).pressure_mode);
    // A digital pad refuses pressure mode: the request finishes as failed.
    ASSERT_EQ(ioctl(pad, PADREQ_ENTER_PRESSURE, 0), 0);
    EXPECT_EQ(int_request(pad, PADREQ_REQUEST_STATE), PAD_REQUEST_FAILED);
    EXPECT_EQ(status_byte3(status, 1), 0x41);

    // The pad has two modes, so place 2 is one past the end and -1 one before the start. The last
    // entry has a valid place and a lock word that is not accepted.
    pad_mode_setting bad[] = {{2, PAD_MODE_LOCK}, {-1, PAD_MODE_LOCK}, {0, 1}};
    for (pad_mode_setting& s : bad) {
        EXPECT_EQ(ioctl(pad, PADREQ_SET_MODE, &s), -1);
        EXPECT_EQ(errno, EINVAL);
    }
}

TEST_F(Emulator, CommandsTakeTimeAndRefuseToOverlap) {
    // A command now keeps the request state busy for three polls and the port state busy for two.
    pademu::set_timing(3, 2);
    int pad = open_node("/dev/ps2pad00");
    pad_mode_setting s = {1, PAD_MODE_LOCK};
    ASSERT_EQ(ioctl(pad, PADREQ_SET_MODE, &s), 0);
    EXPECT_EQ(ioctl(pad, PADREQ_ENTER_PRESSURE, 0), -1);
    EXPECT_EQ(errno, EBUSY);
    std::vector<int32_t> request_states, port_states;
    // The two polls alternate, yet each counts down by itself: three times 2 and then 0 for the
    // request, twice 2 and then 1 for the port. If one poll also used up the other's count, both
    // would finish sooner.
    for (int i = 0; i < 4; ++i) {
        request_states.push_back(int_request(pad, PADREQ_REQUEST_STATE));
        port_states.push_back(int_request(pad, PADREQ_PORT_STATE));
    }
    EXPECT_EQ(request_states, (std::vector<int32_t>{2, 2, 2, 0}));
    EXPECT_EQ(port_states, (std::vector<int32_t>{2, 2, 1, 1}));
    pademu::set_timing(0, 0);
    EXPECT_EQ(ioctl(pad, PADREQ_ENTER_PRESSURE, 0), 0);

    // On a stalled pad, finished requests stay finished and new commands never end.
    pademu::stall(0, true);
    EXPECT_EQ(int_request(pad, PADREQ_REQUEST_STATE), PAD_REQUEST_COMPLETE);
    ASSERT_EQ(ioctl(pad, PADREQ_EXIT_PRESSURE, 0), 0);
    // With both timings at zero the first poll would normally see the request complete, so a
    // hundred busy answers come from the stall alone.
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(int_request(pad, PADREQ_REQUEST_STATE), PAD_REQUEST_BUSY);
    }
    pademu::stall(0, false);
    EXPECT_EQ(int_request(pad, PADREQ_REQUEST_STATE), PAD_REQUEST_COMPLETE);
}

TEST_F(Emulator, UnpluggedPortAnswersOnlyItsState) {
    pademu::set_timing(0, 0);
    int status = open_node("/dev/ps2padstat");
    int pad = open_node("/dev/ps2pad00");
    pademu::unplug(0);
    // The request itself still succeeds; the missing pad is the value 0. Other requests fail with
    // EIO, while a read returns 0 bytes and no error.
    EXPECT_EQ(int_request(pad, PADREQ_PORT_STATE), 0);
    EXPECT_EQ(status_byte3(status, 0), 0);
    pad_info_query q = {4, -1, 0};
    EXPECT_EQ(ioctl(pad, PADREQ_MODE_INFO, &q), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(q.answer, 0);
    uint8_t frame[32];
    EXPECT_EQ(read(pad, frame, 32), 0);

    // The descriptor opened before the unplug is used again, so a node stays open across a change
    // of pads.
    pademu::plug(0, pademu::digital_pad());
    EXPECT_EQ(int_request(pad, PADREQ_PORT_STATE), 1);
    EXPECT_EQ(status_byte3(status, 0), 0x41);
    EXPECT_EQ(read(pad, frame, 32), 32);
}

TEST_F(Emulator, LogHoldsEachRecordBeforeAndAfter) {
    pademu::set_timing(0, 0);
    int pad = open_node("/dev/ps2pad00");
    pad_info_query q = {4, 1, 0};
    ASSERT_EQ(ioctl(pad, PADREQ_MODE_INFO, &q), 0);
    EXPECT_EQ(q.answer, 7);
    std::vector<pademu::request> log;
    pademu::take_log(log);
    // The open is the first record and the request the second.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_TRUE(pademu::log().empty()) << "the log was taken";
    EXPECT_EQ(log[1].what, pademu::call::ioctl);
    EXPECT_EQ(log[1].code, PADREQ_MODE_INFO);
    // The record's words, in the machine's byte order.
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    EXPECT_EQ(log[1].in, (std::vector<uint8_t>{0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0, 0}));
    EXPECT_EQ(log[1].out, (std::vector<uint8_t>{0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0, 7}));
    EXPECT_EQ(pademu::describe(log[1]),
              "pad0 ioctl 0xc00c7007 MODE_INFO in 000000040000000100000000 out "
              "000000040000000100000007 -> 0");
#else
    EXPECT_EQ(log[1].in, (std::vector<uint8_t>{4, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(log[1].out, (std::vector<uint8_t>{4, 0, 0, 0, 1, 0, 0, 0, 7, 0, 0, 0}));
    EXPECT_EQ(pademu::describe(log[1]),
              "pad0 ioctl 0xc00c7007 MODE_INFO in 040000000100000000000000 out "
              "040000000100000007000000 -> 0");
#endif
    // The last argument is the number of requests to fail, here the next one. The log has to give
    // the error by name.
    pademu::fail_requests(pademu::node::pad0, PADREQ_MODE_INFO, EPERM, 1);
    EXPECT_EQ(ioctl(pad, PADREQ_MODE_INFO, &q), -1);
    EXPECT_EQ(errno, EPERM);
    EXPECT_NE(pademu::describe(pademu::log().back()).find("-> -1 EPERM"), std::string::npos);
}

TEST_F(Emulator, ReadsThatDeliverNothing) {
    int pad = open_node("/dev/ps2pad00");
    uint8_t frame[32];
    // An empty queued read is used up by one call, so the last read of this test gets a normal
    // frame again. A read of zero bytes in between returns 0 without needing a buffer.
    pademu::queue_read(pademu::node::pad0, {});
    EXPECT_EQ(read(pad, frame, sizeof frame), 0);
    EXPECT_EQ(read(pad, nullptr, 0), 0);
    EXPECT_EQ(read(pad, frame, sizeof frame), 32);
}

// The log holds records of up to 36 bytes in place; longer reads go elsewhere, whole, and
// survive a copy of the log.
TEST_F(Emulator, LogKeepsReadsOfEveryLength) {
    int pad = open_node("/dev/ps2pad00");
    // Just below the limit, on it, one above it, and the full size of the buffer.
    for (size_t length : {35, 36, 37, 64}) {
        std::vector<uint8_t> queued(length);
        for (size_t i = 0; i < length; ++i) {
            // Seven is odd, so the bytes of one read are all different, and a byte lost or moved
            // cannot go unnoticed.
            queued[i] = static_cast<uint8_t>(i * 7 + 1);
        }
        pademu::queue_read(pademu::node::pad0, queued);
        uint8_t got[64];
        // Leaves the read as the one record in the log, so log[0] is the call under test.
        pademu::clear_log();
        ASSERT_EQ(read(pad, got, sizeof got), static_cast<ssize_t>(length));
        const std::vector<pademu::request> log = pademu::log();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].out, queued) << length << " bytes";
        EXPECT_EQ(log[0].out.to_vector(), std::vector<uint8_t>(got, got + length));
    }
}

TEST_F(Emulator, AnswerSourceTakesOverTheCallsItClaims) {
    pademu::set_timing(0, 0);
    // What the source was told about a call, kept by value so that it can be checked after the
    // calls are over.
    struct seen_call {
        int fd;
        pademu::node where;
        pademu::call what;
        uint32_t code;
        size_t in_bytes;
    };
    std::vector<seen_call> seen;
    // Returning true claims the call, with the answer taken from out; returning false leaves it to
    // the model. The lambda holds references to seen, so it must not be called once this test has
    // ended; the reset below removes it.
    pademu::set_answer_source([&](int fd, const pademu::request& c, pademu::answer& out) {
        seen.push_back({fd, c.where, c.what, c.code, c.in.size()});
        if (c.what == pademu::call::open) {
            out.error = c.where == pademu::node::pad1 ? EACCES : 0;
            return true; // a success still opens
        }
        if (c.what == pademu::call::read) {
            if (c.where == pademu::node::status) {
                out.error = EIO;
            } else {
                // The caller asks for 32 of these 40 bytes, and the answer has to be cut to that.
                out.bytes = std::vector<uint8_t>(40, 0xAB); // more than asked
            }
            return true;
        }
        switch (c.code) {
        case PADREQ_PORT_STATE:
            // The word becomes the whole answer of this request. For MODE_INFO it goes into the
            // answer field and leaves the two query fields as they were.
            out.word = 2;
            return true;
        case PADREQ_MODE_INFO:
            out.word = -5;
            return true;
        case PADREQ_SET_MODE:
            return true; // acknowledged, the pad stays as it is
        case PADREQ_PRESSURE_INFO:
            out.error = ENODEV;
            return true;
        default:
            return false;
        }
    });
    int status = open_node("/dev/ps2padstat");
    int pad = open_node("/dev/ps2pad00");
    EXPECT_EQ(open("/dev/ps2pad10", O_RDONLY), -1);
    EXPECT_EQ(errno, EACCES);

    EXPECT_EQ(int_request(pad, PADREQ_PORT_STATE), 2);
    pad_info_query q = {4, 1, 0};
    ASSERT_EQ(ioctl(pad, PADREQ_MODE_INFO, &q), 0);
    EXPECT_EQ(q.first, 4);
    EXPECT_EQ(q.second, 1);
    EXPECT_EQ(q.answer, -5);
    pad_mode_setting setting = {1, PAD_MODE_LOCK};
    EXPECT_EQ(ioctl(pad, PADREQ_SET_MODE, &setting), 0);
    // The claimed request reported success, but the model was not asked, so its mode is still
    // place 0.
    EXPECT_EQ(pademu::view(0).mode_offset, 0);
    EXPECT_EQ(int_request(pad, PADREQ_REQUEST_STATE), PAD_REQUEST_COMPLETE); // the model's
    int32_t supported = 7;
    EXPECT_EQ(ioctl(pad, PADREQ_PRESSURE_INFO, &supported), -1);
    EXPECT_EQ(errno, ENODEV);
    // An answer with an error must not write to the caller's word.
    EXPECT_EQ(supported, 7);
    // One byte longer than the read, so that a write past the 32 bytes would change the zero at
    // the end.
    uint8_t frame[33] = {0};
    EXPECT_EQ(read(pad, frame, 32), 32);
    EXPECT_EQ(frame[31], 0xAB);
    EXPECT_EQ(frame[32], 0);
    uint8_t s[8];
    EXPECT_EQ(read(status, s, 8), -1);
    EXPECT_EQ(errno, EIO);

    // Three opens, of which the last was refused, five requests on the pad and two reads.
    ASSERT_EQ(seen.size(), 10u);
    // No descriptor exists yet when an open is asked about. The code of an open is its flags, that
    // of a read its byte count, as in seen[8].
    EXPECT_EQ(seen[0].fd, -1);
    EXPECT_EQ(seen[0].what, pademu::call::open);
    EXPECT_EQ(seen[0].code, static_cast<uint32_t>(O_RDONLY | O_NONBLOCK));
    EXPECT_EQ(seen[2].where, pademu::node::pad1);
    EXPECT_EQ(seen[4].fd, pad);
    EXPECT_EQ(seen[4].code, PADREQ_MODE_INFO);
    EXPECT_EQ(seen[4].in_bytes, 12u);
    EXPECT_EQ(seen[8].what, pademu::call::read);
    EXPECT_EQ(seen[8].code, 32u);
    EXPECT_EQ(seen[9].fd, status);
    // Answered calls are logged like the model's.
    EXPECT_EQ(pademu::log().back().error, EIO);

    pademu::reset();
    // The open descriptor outlives the reset and gets the model's answer again, and seen does not
    // grow.
    EXPECT_EQ(int_request(pad, PADREQ_PORT_STATE), 1);
    EXPECT_EQ(seen.size(), 10u);
}

TEST_F(Emulator, CommandLanguage) {
    const struct {
        const char* line;
        const char* error; // "" when accepted
    } cases[] = {
        {"press cross l1", ""},
        {"press  circle   # comment", ""},
        {"release l1", ""},
        {"stick left 0 255", ""},
        {"stick right 0x10 200", ""},
        {"pressure cross 128", ""},
        {"# only a comment", ""},
        {"", ""},
        {"press elbow", "unknown button 'elbow'"},
        {"stick middle 1 1", "stick: the stick must be left or right, not 'middle'"},
        {"stick left 1 256", "stick: X and Y must be 0-255"},
        {"pressure start 5", "no pressure byte for 'start'"},
        {"port 2", "port: must be 0 or 1"},
        {"plug joystick", "unknown pad 'joystick' (dualshock2, analog, digital)"},
        {"wait soon", "wait: MS must be 0-3600000"},
        {"stick left 1", "stick: expected 'stick left|right X Y'"},
        {"hold cross", "unknown command 'hold'"},
    };
    // Passed by reference: a port command changes it, and later commands act on the new port. The
    // one port line in the table is refused, so the table stays on port 0.
    int port = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(pademu::run_command(c.line, port), c.error) << c.line;
    }
    pademu::pad_view v = pademu::view(0);
    EXPECT_EQ(v.pressed, pademu::button::cross | pademu::button::circle);
    // A view keeps the right stick first: 0x10 and 200, then the left stick's 0 and 255. The two
    // faulty lines for the left stick changed nothing.
    EXPECT_EQ(v.sticks, (std::array<uint8_t, 4>{16, 200, 0, 255}));
    // The pressure command came after the press, which sets 255, and replaced its value.
    EXPECT_EQ(v.pressure[6], 128);
    EXPECT_EQ(v.pressure[8], 0); // l1 released

    EXPECT_EQ(pademu::run_command("port 1", port), "");
    EXPECT_EQ(port, 1);
    EXPECT_EQ(pademu::run_command("plug digital", port), "");
    EXPECT_EQ(pademu::run_command("buttons start select", port), "");
    EXPECT_EQ(pademu::view(1).mode_id, 4);
    EXPECT_EQ(pademu::view(1).pressed, pademu::button::start | pademu::button::select);
    EXPECT_EQ(pademu::run_command("release all", port), "");
    EXPECT_EQ(pademu::view(1).pressed, 0);
    // Nothing polls port 1 here: a sync says so instead of passing quietly.
    EXPECT_EQ(pademu::run_command("sync", port), "no requests from the program on port 1 for 2 s");
    std::string reply;
    EXPECT_EQ(pademu::run_command("status", port, &reply), "");
    // Finding the text at position 0 makes this a test of how the reply begins, whatever follows.
    EXPECT_EQ(reply.rfind("port 1 connected 1 mode 4", 0), 0u) << reply;
}

TEST_F(Emulator, ScenarioIsCheckedWholeBeforeItPlays) {
    char path[] = "/tmp/pademu-scenario-XXXXXX";
    int fd = mkstemp(path);
    // The fault is on the fifth line, after commands that would leave traces: a held cross on port
    // 0 and a missing pad on port 1.
    const char text[] = "press cross\nwait 1\nport 1\nunplug\npress nose\n";
    ASSERT_EQ(write(fd, text, sizeof text - 1), static_cast<ssize_t>(sizeof text - 1));
    close(fd);
    EXPECT_EQ(pademu::play_scenario(path), std::string(path) + ":5: unknown button 'nose'");
    EXPECT_EQ(pademu::view(0).pressed, 0); // nothing was played
    EXPECT_TRUE(pademu::view(1).connected);

    // The new text is shorter than the old one; without O_TRUNC the end of the faulty scenario
    // would remain.
    fd = open(path, O_WRONLY | O_TRUNC);
    const char good[] = "press cross\nwait 1\nport 1\nunplug\n";
    ASSERT_EQ(write(fd, good, sizeof good - 1), static_cast<ssize_t>(sizeof good - 1));
    close(fd);
    EXPECT_EQ(pademu::play_scenario(path), "");
    EXPECT_EQ(pademu::view(0).pressed, pademu::button::cross);
    EXPECT_FALSE(pademu::view(1).connected);
    unlink(path);
    EXPECT_EQ(pademu::play_scenario(path),
              std::string(path) + ": cannot open: No such file or directory");
}

TEST_F(Emulator, ControlSocketAnswersEachLine) {
    std::string path = "/tmp/pademu-control-" + std::to_string(getpid());
    // Binding to a path that exists fails, so a socket file left by an earlier process with the
    // same number has to go first.
    unlink(path.c_str());
    ASSERT_TRUE(pademu::detail::start_control_server(path));
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Four commands arrive in one write and the server has to split them. The port chosen by the
    // first holds for the rest of the connection, so square is pressed on port 1.
    const char lines[] = "port 1\npress square\nfly\nstatus\n";
    ASSERT_EQ(write(fd, lines, sizeof lines - 1), static_cast<ssize_t>(sizeof lines - 1));
    std::string replies;
    char c;
    // Reads a byte at a time and stops at the fourth newline, because a further read would wait
    // for a reply that is not coming. A closed connection ends the loop too.
    while (std::count(replies.begin(), replies.end(), '\n') < 4 && read(fd, &c, 1) == 1) {
        replies += c;
    }
    close(fd);
    unlink(path.c_str());
    // The refused command gets its own reply in its turn, and the lines after it are still carried
    // out.
    EXPECT_EQ(replies.substr(0, replies.find("ok port")), "ok\nok\nerror unknown command 'fly'\n");
    EXPECT_NE(replies.find("ok port 1 connected 1 mode 4 offset 0 locked 0 pressure 0 buttons "
                           "0x0080"),
              std::string::npos)
        << replies;
    EXPECT_EQ(pademu::view(1).pressed, pademu::button::square);
}

TEST_F(Emulator, RecordsCallsPassedOnButNotNodeCalls) {
    int pad = open_node("/dev/ps2pad00");
    int other = open("/dev/null", O_RDONLY);
    ASSERT_GE(other, 0);
    int32_t state = 0;
    uint8_t byte;
    pademu::record_foreign_calls(true);
    EXPECT_EQ(ioctl(pad, PADREQ_PORT_STATE, &state), 0);
    EXPECT_EQ(read(pad, &byte, 1), 1);
    // The null device refuses the request, and the next one goes to no descriptor at all; calls
    // that fail are recorded too.
    EXPECT_EQ(ioctl(other, PADREQ_PORT_STATE, &state), -1);
    EXPECT_EQ(read(other, &byte, 1), 0);
    EXPECT_EQ(ioctl(-1, PADREQ_REQUEST_STATE, &state), -1);
    EXPECT_EQ(close(other), 0);
    pademu::record_foreign_calls(false);
    EXPECT_EQ(read(pad, &byte, 1), 1);
    EXPECT_EQ(ioctl(other, PADREQ_PORT_STATE, &state), -1); // not recorded any more

    std::vector<pademu::foreign_call> calls = pademu::foreign_calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(pademu::foreign_call_count(), 4);
    // The last field is the request code for ioctl, the byte count for read and 0 for close. The
    // two calls on the pad node do not appear.
    const pademu::foreign_call expected[] = {{pademu::call::ioctl, other, PADREQ_PORT_STATE},
                                             {pademu::call::read, other, 1},
                                             {pademu::call::ioctl, -1, PADREQ_REQUEST_STATE},
                                             {pademu::call::close, other, 0}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(calls[i].what, expected[i].what) << i;
        EXPECT_EQ(calls[i].fd, expected[i].fd) << i;
        EXPECT_EQ(calls[i].code, expected[i].code) << i;
    }
    pademu::record_foreign_calls(true); // starts afresh
    EXPECT_TRUE(pademu::foreign_calls().empty());
    pademu::record_foreign_calls(false);
}

} // namespace
