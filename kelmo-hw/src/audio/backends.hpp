#pragma once
// The two endpoint backends behind the audio seam, as the default-host choice reaches them.

#include <memory>

#include "kelmo/hw/audio_host.hpp"

namespace kelmo::hw {

// The process-wide PortAudio host (initialised on first use).
std::shared_ptr<AudioHost> process_portaudio_host();
// The process-wide simulated rig on the process clock and the shared simulated world.
std::shared_ptr<AudioHost> process_sim_host();

}  // namespace kelmo::hw
