// Command-line tools run as a user runs them: a child process with its own environment,
// umask and standard input, its output and exit status collected.
#ifndef TESTS_TOOL_RUN_H
#define TESTS_TOOL_RUN_H

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace tools {

struct run_options {
    // Set in the child, or taken out of its environment when the value is absent.
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    std::string input = {}; // its standard input
    std::optional<mode_t> umask = std::nullopt;
};

struct run_result {
    int status = -1; // exit status, or 128 + the signal that ended it
    std::string out;
    std::string err;
};

// Runs the tool to its end (killed after a minute, which no test needs).
run_result run(const std::vector<std::string>& args, const run_options& options = {});

// Starts the tool in the background, its output thrown away.
pid_t start(const std::vector<std::string>& args, const run_options& options = {});
// Ends it with SIGKILL if it still runs; its exit status as run() gives it.
int stop(pid_t pid);

// Waits until something is at `path` (a minute at most); false if nothing came.
bool wait_for_path(const std::string& path);

// A private temporary folder, removed with what it holds.
class temp_folder {
  public:
    temp_folder();
    ~temp_folder();
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& text);
bool exists(const std::string& path);

} // namespace tools

#endif
