/*
 * Builds the --help text from the option table and the status constants, so a new table row shows
 * up in the help without a change here.
 */
#include "launcher_options.h"

namespace pademu {

std::string launcher_help() {
    std::string text = "Usage: pademu [OPTION]... [--] PROGRAM [ARGUMENT]...\n"
                       "       pademu --check FILE...\n"
                       "Runs PROGRAM with the ps2pad game-pad driver emulated inside it.\n\n";
    for (const launcher_option& o : k_launcher_options) {
        // The six spaces stand in for "  -h, ", which keeps the long names in one column.
        std::string head = o.short_name != 0 ? std::string("  -") + o.short_name + ", --" + o.name
                                             : std::string("      --") + o.name;
        if (o.value != nullptr) {
            head += std::string("=") + o.value;
        }
        // Help texts start at column 25: "  -h, --help" has 12 characters and gets 13 spaces. A
        // head of 25 or more gets a single space, so it never runs into its help text.
        head.resize(head.size() < 25 ? 25 : head.size() + 1, ' ');
        text += head + o.help + "\n";
    }
    text += "\nEvery setting is checked before PROGRAM starts; if one cannot be used, PROGRAM\n"
            "is not started.\n\nExit status:\n"
            "  " +
            std::to_string(k_bad_setting_status) +
            "  a setting cannot be used, PROGRAM cannot be emulated, or --check found a bad line\n"
            "  " +
            std::to_string(k_bad_usage_status) +
            "  a command line that cannot be read\n"
            "  " +
            std::to_string(k_scenario_failed_status) +
            "  a step of the scenario failed, or an expect did not hold at the end\n"
            "  otherwise PROGRAM's own status\n\n"
            "The emulator is $PADEMU_LIBRARY, else the libpademu.so that came with pademu.\n"
            "See pademu(1) for the scenario language.\n";
    return text;
}

} // namespace pademu
