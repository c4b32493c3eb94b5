#pragma once
// The simulated rig's shared world: what the simulated stage changes and the simulated room hears.
// One instance per process; the simulated audio interface and the simulated stage both use it.

#include <atomic>
#include <functional>
#include <mutex>

namespace kelmo::hw {

struct SimWorld {
    // Height of the array above the floor, in millimetres, as the simulated stage last set it.
    std::atomic<double> stage_height_mm{0.0};
    // Linear gain of the simulated loudspeaker (the system output volume, 0..1).
    std::atomic<double> output_gain{1.0};

    // The height for what the rig renders next. It first takes in every command already sent to the stage,
    // as a real stage has received a line by the time its sender goes on: a move sent before a capture
    // starts then holds from the capture's first sample, however late the stage's own reader runs.
    double stage_height_now_mm();
    // What takes in the commands sent to the stage (the simulated stage sets it for the process's world).
    void set_stage_catch_up(std::function<void()> catch_up);

  private:
    std::mutex catch_up_mutex_;
    std::function<void()> catch_up_;
};

SimWorld& sim_world();

}  // namespace kelmo::hw
