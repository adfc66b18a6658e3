// The real morvane binary, preloaded with the emulator, started in a copy of its pictures in
// which one file is spoiled. SDL_image goes by content, not by name, so some spoiled files
// still load; each case says whether its file does, and what the viewer must then do.
#include "e2e_support.h"

#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>

#include <filesystem>
#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

namespace {

using namespace e2e;

const int k_run_limit_ms = 10000; // a viewer still running by then has hung

const char* const k_picture = "clear-black.jpg";

// The viewer's overlay files in table order; a file named by several entries is loaded, and
// fails, once for each of them.
const char* const k_overlay_files[] = {
    "RightArrow.png",    "LeftArrow.png",     "UpArrow.png",      "DownArrow.png",
    "actionButton.png",  "actionButton.png",  "actionButton.png", "actionButton.png",
    "topButton.jpg",     "topButton.jpg",     "DownArrowBig.png", "DownArrowBig.png",
    "ControlButton.jpg", "ControlButton.jpg", "UpArrowBig.png",   "UpArrowBig.png",
};

// The emulator's default: two dual-shock pads.
const char* const k_report = "Total joypads: 2\nJoystick 0: Ready\nJoystick 1: Ready\n\n"
                             "Joystick 0: Dual shock\nJoystick 1: Dual shock\n\n"
                             "Joystick 0: Supports pressure sensitivity\n"
                             "Joystick 1: Supports pressure sensitivity\n\n"
                             "Joystick 0 num actuators: 2\nJoystick 1 num actuators: 2\n\n";

enum class spoil {
    missing,
    empty,
    directory,
    text,           // a text file under the picture's name
    program,        // an ELF file under the picture's name
    cut_in_header,  // JPEG: before its scan starts; PNG: inside IHDR
    cut_in_data,    // JPEG: halfway through the scan; PNG: halfway through IDAT
    cut_before_end, // JPEG: without its EOI marker; PNG: without its IEND chunk
    other_format,   // a valid picture of the other format (PNG bytes under .jpg and back)
    fifo,           // a named pipe that nothing writes to: opening it would wait for ever
};

struct spoil_kind {
    spoil kind;
    const char* name;
};
const spoil_kind k_kinds[] = {
    {spoil::missing, "missing"},           {spoil::empty, "empty"},
    {spoil::directory, "directory"},       {spoil::text, "text"},
    {spoil::program, "program"},           {spoil::cut_in_header, "cut_in_header"},
    {spoil::cut_in_data, "cut_in_data"},   {spoil::cut_before_end, "cut_before_end"},
    {spoil::other_format, "other_format"}, {spoil::fifo, "fifo"},
};

bool is_png(const std::string& file) {
    return file.size() > 4 && file.compare(file.size() - 4, 4, ".png") == 0;
}

// What SDL_image does with the spoiled file. A JPEG cut inside its scan loads, its missing
// part grey; libjpeg's warning is silenced by SDL_image. A file cut after its last image data
// loads whole.
bool loads(spoil kind, const std::string& file) {
    switch (kind) {
    case spoil::cut_in_data:
        return !is_png(file);
    case spoil::cut_before_end:
    case spoil::other_format:
        return true;
    default:
        return false;
    }
}

// libpng writes its own line to stderr before a PNG load fails on broken data.
bool libpng_speaks(spoil kind, const std::string& file) {
    return is_png(file) && !loads(kind, file) &&
           (kind == spoil::cut_in_header || kind == spoil::cut_in_data);
}

int entries_naming(const std::string& file) {
    if (file == k_picture) {
        return 1;
    }
    int count = 0;
    for (const char* f : k_overlay_files) {
        count += file == f;
    }
    return count;
}

struct bad_file_case {
    std::string file;
    spoil_kind kind;
};
void PrintTo(const bad_file_case& c, std::ostream* os) {
    *os << c.file << " " << c.kind.name;
}

std::vector<bad_file_case> bad_file_cases() {
    std::vector<std::string> files = {k_picture};
    for (const char* f : k_overlay_files) {
        if (std::find(files.begin(), files.end(), f) == files.end()) {
            files.push_back(f);
        }
    }
    std::vector<bad_file_case> cases;
    for (const std::string& file : files) {
        for (const spoil_kind& kind : k_kinds) {
            cases.push_back({file, kind});
        }
    }
    return cases;
}

std::string test_name(const bad_file_case& c) {
    std::string name = c.file + "_" + c.kind.name;
    for (char& ch : name) {
        ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    }
    return name;
}

uint32_t big_endian(const std::string& bytes, size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) << 24 |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
}

// Where to cut a picture for the three cut kinds; 0 when its layout is not the expected one.
// A PNG cut inside an ancillary chunk never finishes loading: SDL_image ignores short reads,
// and libpng, given the stale chunk again and again, only warns about its CRC. Our PNGs carry
// no such chunk (render.sh leaves them out); EveryCutOfEveryPictureEndsItsLoad holds them to it.
size_t cut_point(spoil kind, const std::string& bytes, bool png) {
    if (!png) {
        const size_t scan = bytes.find("\xff\xda");
        const size_t end = bytes.size() - 2;
        if (scan == std::string::npos || bytes.compare(end, 2, "\xff\xd9") != 0) {
            return 0;
        }
        return kind == spoil::cut_in_header ? scan / 2
               : kind == spoil::cut_in_data ? (scan + end) / 2
                                            : end;
    }
    // Signature, then chunks of length, type, data and CRC.
    if (bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || bytes.compare(12, 4, "IHDR") != 0) {
        return 0;
    }
    if (kind == spoil::cut_in_header) {
        return 8 + 8 + 13 / 2;
    }
    for (size_t at = 8; at + 12 <= bytes.size(); at += 12 + big_endian(bytes, at)) {
        const std::string type = bytes.substr(at + 4, 4);
        if (kind == spoil::cut_in_data && type == "IDAT") {
            return at + 8 + big_endian(bytes, at) / 2;
        }
        if (kind == spoil::cut_before_end && type == "IEND") {
            return at;
        }
    }
    return 0;
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}

// Spoils `file` in the folder `dir` as `kind` says.
void spoil_file(const std::string& dir, const std::string& file, spoil kind) {
    const std::string path = dir + "/" + file;
    const std::string bytes = read_file(path);
    ASSERT_FALSE(bytes.empty()) << "no picture " << path;
    std::filesystem::remove(path);
    switch (kind) {
    case spoil::missing:
        break;
    case spoil::empty:
        write_file(path, "");
        break;
    case spoil::directory:
        std::filesystem::create_directory(path);
        break;
    case spoil::text:
        write_file(path, "This is not a picture.\n");
        break;
    case spoil::program:
        write_file(path, read_file(MORVANE_BINARY));
        break;
    case spoil::cut_in_header:
    case spoil::cut_in_data:
    case spoil::cut_before_end: {
        const size_t cut = cut_point(kind, bytes, is_png(file));
        ASSERT_GT(cut, 0u) << file << " is not laid out as expected";
        write_file(path, bytes.substr(0, cut));
        break;
    }
    case spoil::other_format:
        write_file(path, read_file(std::string(PICTURES_DIR) + "/" +
                                   (is_png(file) ? "topButton.jpg" : "actionButton.png")));
        break;
    case spoil::fifo:
        ASSERT_EQ(mkfifo(path.c_str(), 0644), 0) << "cannot make a FIFO at " << path;
        break;
    }
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// stderr of a failed load: for each entry naming the file, libpng's line when it writes one,
// then the viewer's "Couldn't load FILE: TEXT" with SDL's non-empty error text.
::testing::AssertionResult load_messages(const std::string& errors, const std::string& file,
                                         int count, bool libpng_line) {
    const std::vector<std::string> lines = lines_of(errors);
    const size_t per_entry = libpng_line ? 2 : 1;
    if (lines.size() != per_entry * count || errors.empty() || errors.back() != '\n') {
        return ::testing::AssertionFailure()
               << "want " << count << " message(s) for " << file << ", stderr:\n"
               << errors;
    }
    const std::string head = "Couldn't load " + file + ": ";
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        const bool ours = (i + 1) % per_entry == 0;
        if (!ours && line.compare(0, 14, "libpng error: ") != 0) {
            return ::testing::AssertionFailure() << "not libpng's line: " << line;
        }
        if (ours && (line.compare(0, head.size(), head) != 0 || line.size() == head.size() ||
                     line != lines[per_entry - 1])) {
            return ::testing::AssertionFailure() << "not the load message: " << line;
        }
    }
    return ::testing::AssertionSuccess();
}

class ViewerBadFile : public ::testing::TestWithParam<bad_file_case> {
  protected:
    void SetUp() override {
        dir_ = make_temp_dir();
        ASSERT_FALSE(dir_.empty()) << "no temporary folder";
        pictures_ = dir_ + "/pictures";
        std::filesystem::create_directory(pictures_);
        for (const auto& entry : std::filesystem::directory_iterator(PICTURES_DIR)) {
            if (entry.is_regular_file()) {
                std::filesystem::copy_file(entry.path(),
                                           pictures_ + "/" + entry.path().filename().string());
            }
        }
    }
    void TearDown() override {
        kill_and_reap(pid_);
        remove_tree(dir_);
    }

    std::string dir_;
    std::string pictures_;
    pid_t pid_ = -1;
};

TEST_P(ViewerBadFile, OneMessagePerEntryNoCrashAndItsExitStatus) {
    const bad_file_case& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(spoil_file(pictures_, c.file, c.kind.kind));
    // Both buttons at once end the viewer in its first pass that reads the pad.
    const std::string scenario = dir_ + "/end.scenario";
    ASSERT_NO_FATAL_FAILURE(write_file(scenario, "press select start\n"));
    pid_ = spawn({PADEMU_LAUNCHER, "--scenario", scenario, "--cd", pictures_, MORVANE_BINARY},
                 {{{"SDL_VIDEODRIVER", "dummy"}}, dir_ + "/stdout", dir_ + "/stderr", {}});
    ASSERT_GT(pid_, 0) << "cannot start " << PADEMU_LAUNCHER;
    int status = 0;
    ASSERT_TRUE(wait_exit(pid_, k_run_limit_ms, status))
        << "still running after " << k_run_limit_ms << " ms";
    pid_ = -1;
    const std::string errors = read_file(dir_ + "/stderr");
    const std::string out = read_file(dir_ + "/stdout");
    ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status << "; stderr:\n" << errors;

    const bool loaded = loads(c.kind.kind, c.file);
    if (loaded) {
        EXPECT_EQ(errors, "");
    } else {
        EXPECT_TRUE(load_messages(errors, c.file, entries_naming(c.file),
                                  libpng_speaks(c.kind.kind, c.file)));
    }
    // Without its pad picture the viewer has no window to open and stops at once.
    if (c.file == k_picture && !loaded) {
        EXPECT_EQ(WEXITSTATUS(status), 255);
        EXPECT_EQ(out, "");
    } else {
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(out, k_report);
    }
}

INSTANTIATE_TEST_SUITE_P(Pictures, ViewerBadFile, ::testing::ValuesIn(bad_file_cases()),
                         [](const ::testing::TestParamInfo<bad_file_case>& info) {
                             return test_name(info.param);
                         });

// Our pictures cut at any byte load or fail, but never keep the loader going: a PNG with an
// ancillary chunk, cut inside it, would (see cut_point).
TEST(ViewerPictures, EveryCutOfEveryPictureEndsItsLoad) {
    std::vector<std::string> files = {k_picture};
    for (const char* f : k_overlay_files) {
        if (std::find(files.begin(), files.end(), f) == files.end()) {
            files.push_back(f);
        }
    }
    for (const std::string& file : files) {
        const std::string bytes = read_file(std::string(PICTURES_DIR) + "/" + file);
        ASSERT_FALSE(bytes.empty()) << file;
        // Every byte of a PNG; a JPEG's scan is long and alike throughout, so about 300 cuts.
        const bool png = file.size() > 4 && file.compare(file.size() - 4, 4, ".png") == 0;
        const size_t step = png ? 1 : std::max<size_t>(1, bytes.size() / 300);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            freopen("/dev/null", "w", stderr); // libpng and libjpeg speak for each cut
            for (size_t length = 0; length < bytes.size(); length += step) {
                SDL_Surface* s = IMG_Load_RW(SDL_RWFromConstMem(bytes.data(), length), 1);
                SDL_FreeSurface(s);
            }
            _exit(0);
        }
        int status = 0;
        const bool ended = wait_exit(child, 10000, status);
        if (!ended) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
        }
        ASSERT_TRUE(ended) << file << ": a cut picture never finished loading";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << file << ": " << status;
    }
}

} // namespace
