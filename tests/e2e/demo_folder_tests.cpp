// scripts/demo given a screenshot folder that holds what is not its own: it refuses before
// it installs, builds or runs anything, and every file in the folder stays as it was.
#include "e2e_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace {

using namespace e2e;

// Time enough to refuse; a demo that went on to build would be killed here.
const int k_refusal_limit_ms = 30000;

// Names and contents of the files in the test's folder; SHOTS is the folder given to demo.
struct folder_case {
    const char* name;
    std::map<std::string, std::string> files; // relative to the test's folder
    const char* shots;                        // what demo is given, from the test's folder
};
void PrintTo(const folder_case& c, std::ostream* os) {
    *os << c.name;
}

const folder_case k_cases[] = {
    {"folder_with_a_users_file", {{"shots/notes.txt", "mine\n"}}, "shots"},
    {"current_folder", {{"notes.txt", "mine\n"}}, "."},
    {"users_file_beside_earlier_shots",
     {{"shots/.demo-shots", "00-bare.png\n"},
      {"shots/00-bare.png", "an earlier shot\n"},
      {"shots/holiday.png", "mine\n"}},
     "shots"},
    {"a_file_not_a_folder", {{"shots", "mine\n"}}, "shots"},
};

std::map<std::string, std::string> files_under(const std::string& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file()) {
            files[std::filesystem::relative(entry.path(), dir).string()] =
                read_file(entry.path().string());
        }
    }
    return files;
}

class DemoFolder : public ::testing::TestWithParam<folder_case> {
  protected:
    void TearDown() override { remove_tree(dir_); }
    std::string dir_ = make_temp_dir();
};

TEST_P(DemoFolder, IsRefusedAndKeepsEveryFile) {
    const folder_case& c = GetParam();
    ASSERT_FALSE(dir_.empty());
    for (const auto& [path, content] : c.files) {
        const std::filesystem::path file = dir_ + "/" + path;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << content;
    }
    const std::string err =
        dir_ + "/../" + std::filesystem::path(dir_).filename().string() + ".stderr";
    const tool_result r = run_tool({"sh", "-c", "cd \"$1\" && exec \"$2\" \"$3\" 2>\"$4\"", "sh",
                                    dir_, DEMO_SCRIPT, c.shots, err},
                                   k_refusal_limit_ms);
    const std::string errors = read_file(err);
    std::filesystem::remove(err);
    ASSERT_TRUE(r.finished) << "still running after " << k_refusal_limit_ms << " ms";
    EXPECT_EQ(r.status, 2) << errors;
    EXPECT_EQ(r.out, "") << "started something";
    EXPECT_EQ(errors.compare(0, 6, "demo: "), 0) << errors;
    EXPECT_EQ(errors.find('\n'), errors.size() - 1) << "not one line: " << errors;
    EXPECT_EQ(files_under(dir_), c.files);
}

INSTANTIATE_TEST_SUITE_P(Shots, DemoFolder, ::testing::ValuesIn(k_cases),
                         [](const ::testing::TestParamInfo<folder_case>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
