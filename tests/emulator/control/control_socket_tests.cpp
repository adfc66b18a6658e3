// Both ends of the control socket: who may reach the listening end, what lies at its path
// before and after, and which servers the connecting end talks to.
#include "control/socket.h"
#include "other_user_server.h"
#include "tool_run.h"

#include <gtest/gtest.h>

#include <functional>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using tools::temp_folder;

// A socket bound at `path` and listening; the caller closes it.
int plain_listener(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
    EXPECT_EQ(listen(fd, 4), 0);
    return fd;
}

bool connects(const std::string& path) {
    std::string error;
    std::optional<int> fd = pademu::connect_control_socket(path, std::nullopt, error);
    if (fd) {
        close(*fd);
    }
    return fd.has_value();
}

TEST(ControlSocket, OnlyItsOwnerMayConnectWhateverTheUmask) {
    temp_folder dir;
    const std::string path = dir / "pad.sock";
    mode_t old = umask(0);
    std::string error;
    std::optional<int> fd = pademu::listen_control_socket(path, error);
    umask(old);
    ASSERT_TRUE(fd) << error;
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_TRUE(connects(path));
    // Nothing but the socket is left in its folder.
    EXPECT_EQ(tools::run({"ls", "-A", dir.path()}).out, "pad.sock\n");
    close(*fd);
}

TEST(ControlSocket, ASocketNobodyListensOnIsReplaced) {
    temp_folder dir;
    const std::string path = dir / "pad.sock";
    close(plain_listener(path)); // its program ended, the file stayed
    ASSERT_FALSE(connects(path));
    std::string error;
    std::optional<int> fd = pademu::listen_control_socket(path, error);
    ASSERT_TRUE(fd) << error;
    EXPECT_TRUE(connects(path));
    close(*fd);
}

// What lies at the path already, or what the path is, and what listening says about it.
struct refusal {
    const char* name;
    std::function<std::string(const temp_folder&)> prepare; // returns the path
    const char* message;
};

const refusal k_refusals[] = {
    {"live socket",
     [](const temp_folder& d) {
         plain_listener(d / "pad.sock"); // stays open for the test's life
         return d / "pad.sock";
     },
     "another program is listening on"},
    {"regular file",
     [](const temp_folder& d) {
         tools::write_file(d / "pad.sock", "notes\n");
         return d / "pad.sock";
     },
     "exists and is not a socket"},
    {"symbolic link",
     [](const temp_folder& d) {
         symlink((d / "elsewhere").c_str(), (d / "pad.sock").c_str());
         return d / "pad.sock";
     },
     "exists and is not a socket"},
    {"path too long", [](const temp_folder& d) { return d / std::string(120, 'x'); },
     "a socket address holds at most 107"},
    {"missing folder", [](const temp_folder& d) { return d / "none/pad.sock"; },
     "cannot make a socket in"},
};

TEST(ControlSocket, RefusesWhatItMustNotReplace) {
    for (const refusal& r : k_refusals) {
        SCOPED_TRACE(r.name);
        temp_folder dir;
        const std::string path = r.prepare(dir);
        struct stat before {};
        bool was_there = lstat(path.c_str(), &before) == 0;
        std::string error;
        EXPECT_FALSE(pademu::listen_control_socket(path, error));
        EXPECT_NE(error.find(r.message), std::string::npos) << error;
        struct stat after {};
        EXPECT_EQ(lstat(path.c_str(), &after) == 0, was_there);
        EXPECT_EQ(after.st_ino, before.st_ino);
        if (std::string(r.name) == "regular file") {
            EXPECT_EQ(tools::read_file(path), "notes\n");
        }
    }
}

TEST(ControlSocket, ConnectSaysWhyThereIsNoServer) {
    temp_folder dir;
    close(plain_listener(dir / "stale.sock"));
    const struct {
        std::string path;
        const char* message;
    } cases[] = {
        {dir / "none.sock", "no socket at"},
        {dir / "stale.sock", "nobody listens on"},
        {dir / std::string(120, 'x'), "a socket address holds at most 107"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(pademu::connect_control_socket(c.path, std::nullopt, error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

TEST(ControlSocket, ConnectRefusesAServerOfAnotherUser) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "only root can start a server as another user here";
    }
    temp_folder dir;
    other_user_server server(dir / "theirs.sock");
    std::string error;
    EXPECT_FALSE(pademu::connect_control_socket(server.path(), std::nullopt, error));
    EXPECT_NE(error.find("runs as user 65534, not as you"), std::string::npos) << error;
    EXPECT_EQ(server.received(), "");
}

} // namespace
