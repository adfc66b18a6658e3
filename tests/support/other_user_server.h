// A server on a Unix socket that runs as another user (nobody, 65534): what a local user
// could plant at a control socket's path. Needs root to start.
#ifndef TESTS_OTHER_USER_SERVER_H
#define TESTS_OTHER_USER_SERVER_H

#include <string>

#include <sys/types.h>

class other_user_server {
  public:
    // Listens at `path`, whose folder it makes writable for all; `reply` is sent to the
    // client that connects, before its bytes are read.
    explicit other_user_server(const std::string& path, const std::string& reply = "ok\n");
    ~other_user_server();
    const std::string& path() const { return path_; }
    // What the first client sent before it closed the connection.
    std::string received();

  private:
    std::string path_;
    pid_t pid_ = -1;
    int report_ = -1;
};

#endif
