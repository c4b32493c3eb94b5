#pragma once
// The daily hardware log: one text file per local day in which hardware events are recorded one line each.
//
// A line is the local time ("%Y-%m-%dT%H:%M:%S%.3f%:z"), " build=" and the build string, a blank, the message
// and a line feed. Each line reaches the file in one write() in append mode, so lines written at the same
// moment by two threads or processes never interleave. Writing never reports a failure.

#include <filesystem>
#include <string_view>

#include "kelmo/core/clock.hpp"
#include "kelmo/core/error.hpp"

namespace kelmo::hw {

// "<kDataFolderName>/hardware-logs" under LOCALAPPDATA when it is in the environment (even empty),
// else APPDATA, else the per-user data folder, else the per-user temporary folder. Creates nothing.
std::filesystem::path hardware_log_dir();

// "hardware-YYYY-MM-DD.log" for the local date at `now`.
std::string hardware_log_file_name(Clock::SystemTime now);
// The whole line for `message` at `now`, line feed included.
std::string hardware_log_line(Clock::SystemTime now, std::string_view message);

// Appends one line to today's file in `hardware_log_dir()`, on the process clock.
void append_hardware_log(std::string_view message);
// The same into a given folder at a given time: the file's date and the line's time come from `now`. The
// folder is created when missing; neither it nor the file may be a symbolic link.
void append_hardware_log_at(const std::filesystem::path& dir, Clock::SystemTime now,
                            std::string_view message);

// Creates the log folder and opens it in the desktop's file manager without waiting for it.
Status open_hardware_log_dir();

}  // namespace kelmo::hw
