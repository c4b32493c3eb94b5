// Running a program that lists devices, for the Bluetooth look-ups.

#include <fmt/format.h>

#include "kelmo/core/ascii.hpp"
#include "monitor/bluetooth_lookups.hpp"

namespace kelmo::hw {

// Hands the runner a command and an eight-second limit and returns its standard output as text. A
// run that errors or exits non-zero is logged under `name` and gives an empty string, just as a
// listing that printed nothing does.
std::string device_listing(hw::CommandRunner& runner, const hw::ChildCommand& command, std::string_view name,
                           const LineSink& log) {
    auto result = runner.run(command, std::chrono::seconds(8));
    if (!result) {
        log(fmt::format("{} query failed error={}", name, result.error().message));
        return {};
    }
    if (result->exit_code != 0) {
        log(fmt::format("{} query status failed stderr={}", name,
                        trim_ascii_space(hw::lossy_utf8(result->stderr_bytes))));
        return {};
    }
    return hw::lossy_utf8(result->stdout_bytes);
}

}  // namespace kelmo::hw
