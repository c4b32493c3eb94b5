#pragma once
// The simulated rig's shared world: what the simulated stage changes and the simulated room hears.
// One instance per process; the simulated audio interface and the simulated stage both use it.

#include <atomic>

namespace kelmo::hw {

struct SimWorld {
    // Height of the array above the floor, in millimetres, as the simulated stage last set it.
    std::atomic<double> stage_height_mm{0.0};
    // Linear gain of the simulated loudspeaker (the system output volume, 0..1).
    std::atomic<double> output_gain{1.0};
};

SimWorld& sim_world();

// True when the process runs on the simulated rig (KELMO_RIG=simulated).
bool simulated_rig_enabled();

}  // namespace kelmo::hw
