#pragma once
// The system output volume of the playback device, set once before a batch plays. Every outcome is one line
// of the run's log; nothing here fails the run.
//
// Three ways to reach the level, the rig's (rig.hpp) chosen with it:
// - the simulated rig: the simulated world's loudspeaker gain;
// - Linux: the matching PulseAudio/PipeWire sink through `pactl`;
// - Windows: PowerShell with the script of `volume_script` (windows/output_volume_powershell.hpp), which
//   compiles a small Core Audio helper class.

#include <string>
#include <string_view>
#include <vector>

#include "kelmo/hw/child_process.hpp"
#include "kelmo/hw/sim_world.hpp"

namespace kelmo::hw {

// The level as a scalar: percent / 100 clamped to 0..1 (NaN gives 0).
double volume_scalar(double percent);

// "Set output volume to {percent, rounded to whole, ties to even}% for {pattern}".
std::string volume_set_line(double percent, std::string_view device_pattern);

// The base pattern: the pattern cut at the first run of white space followed by "(", then trimmed
// ("Speakers (Realtek(R) Audio)" gives "Speakers").
std::string volume_base_pattern(std::string_view pattern);

// PowerShell's -like: case-insensitive wildcards "*", "?" and "[...]" sets.
bool wildcard_like(std::string_view text, std::string_view pattern);

// The level on the simulated loudspeaker.
void set_simulated_volume(double percent, std::string_view device_pattern, SimWorld& world,
                          std::vector<std::string>& log);

// The level on the PulseAudio/PipeWire sink whose description (or name) matches the pattern like the
// Windows script matches endpoint names; a blank pattern selects the default sink.
void set_pulse_volume(double percent, std::string_view device_pattern, CommandRunner& runner,
                      std::vector<std::string>& log);

// The level on this system's sound server (the real rig's way).
void set_system_volume(double percent, std::string_view device_pattern, std::vector<std::string>& log);

}  // namespace kelmo::hw
