#include "launcher_options.h"

namespace pademu {

std::string launcher_help() {
    std::string text = "Usage: pademu [OPTION]... [--] PROGRAM [ARGUMENT]...\n"
                       "       pademu --check FILE...\n"
                       "Runs PROGRAM with the ps2pad game-pad driver emulated inside it.\n\n";
    for (const launcher_option& o : k_launcher_options) {
        std::string head = std::string("  --") + o.name;
        if (o.value != nullptr) {
            head += std::string("=") + o.value;
        }
        head.resize(head.size() < 21 ? 21 : head.size() + 1, ' ');
        text += head + o.help + "\n";
    }
    text += "\nEvery setting is checked before PROGRAM starts; if one cannot be used, PROGRAM\n"
            "is not started. Exit status: " +
            std::to_string(k_bad_setting) +
            " when a setting cannot be used (or --check found\n"
            "a bad line), " +
            std::to_string(k_bad_usage) +
            " for a bad command line; otherwise PROGRAM's own.\n"
            "The emulator is $PADEMU_LIBRARY, else the libpademu.so that came with pademu.\n"
            "See pademu(1) for the scenario language.\n";
    return text;
}

} // namespace pademu
