#pragma once
// A stage that moves the simulated array as soon as it is told to: the benches that run batches on the
// simulated rig time the runner, not the stage's travel.

#include <string_view>

#include "kelmo/core/error.hpp"
#include "kelmo/hw/motion.hpp"
#include "kelmo/hw/sim_world.hpp"

class InstantStage final : public kelmo::hw::MotionController {
  public:
    explicit InstantStage(kelmo::hw::SimWorld& world) : world_(world) {}
    kelmo::Status set_pos(double target_mm) override {
        world_.stage_height_mm = target_mm;
        return {};
    }
    std::string_view port_name() const override { return "simulated"; }

  private:
    kelmo::hw::SimWorld& world_;
};
