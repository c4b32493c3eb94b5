/*
 * Appends time-stamped lines to one log file per local day and opens the folder that holds them.
 * Appending creates the folder, opens the day's file and writes one line, and gives up silently
 * when a step fails, so logging cannot fail its caller; opening the folder reports its errors
 * instead.
 */
#include "kelmo/hw/hardware_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cstdlib>

#include "kelmo/build_settings.hpp"  // kBuildString, kDataFolderName
#include "kelmo/core/debug_text.hpp"
#include "kelmo/core/time.hpp"
#include "kelmo/hw/child_reaper.hpp"
#include "kelmo/hw/platform_paths.hpp"

namespace kelmo::hw {
namespace {

LocalTime local_at(Clock::SystemTime now) {
    return to_local(from_system_time(now));
}

}  // namespace

std::filesystem::path hardware_log_dir() {
    std::filesystem::path base;
    if (const char* local = std::getenv("LOCALAPPDATA")) {
        base = local;
    } else if (const char* roaming = std::getenv("APPDATA")) {
        base = roaming;
    } else if (auto data = hw::local_data_dir()) {
        base = *data;
    } else if (auto temp = hw::user_temp_dir()) {
        base = *temp;
    }
    // When none of the four sources gives a folder, `base` is empty and the result is relative to
    // the working directory.
    return base / kDataFolderName / "hardware-logs";
}

std::string hardware_log_file_name(Clock::SystemTime now) {
    return "hardware-" + format_local(local_at(now), "%Y-%m-%d") + ".log";
}

std::string hardware_log_line(Clock::SystemTime now, std::string_view message) {
    return fmt::format("{} build={} {}\n", format_local(local_at(now), "%Y-%m-%dT%H:%M:%S%.3f%:z"),
                       kBuildString, message);
}

void append_hardware_log_at(const std::filesystem::path& dir, Clock::SystemTime now,
                            std::string_view message) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return;
    const std::filesystem::path folder = dir.empty() ? std::filesystem::path(".") : dir;
    // The log file is opened relative to this descriptor, so it lands in the folder opened here
    // even if the path is renamed meanwhile.
    const int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir_fd < 0) return;
    const std::string name = hardware_log_file_name(now);
    const int fd =
        ::openat(dir_fd, name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    ::close(dir_fd);
    if (fd < 0) return;
    // Built whole and handed to a single write: with O_APPEND it goes to the file's current end,
    // after what other writers have added.
    const std::string line = hardware_log_line(now, message);
    [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
    ::close(fd);
}

void append_hardware_log(std::string_view message) {
    append_hardware_log_at(hardware_log_dir(), process_clock().system_now(), message);
}

Status open_hardware_log_dir() {
    const auto dir = hardware_log_dir();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return fail(fmt::format("creating {} failed: {}", line_text(dir.native()), ec.message()));
    const std::string program = "xdg-open";
    // Success means only that the program was started; its exit status is not looked at.
    if (auto started = spawn_unwaited({program, dir.string()}); !started)
        return fail(fmt::format("starting {} failed: {}", program, started.error().message()));
    return {};
}

}  // namespace kelmo::hw
