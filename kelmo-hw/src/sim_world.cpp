/*
 * Keeps one simulated world per process; reading the current height first runs the registered
 * catch-up, under a lock that the callback must not take again.
 */
#include "kelmo/hw/sim_world.hpp"

#include <utility>

namespace kelmo::hw {

SimWorld& sim_world() {
    static SimWorld world;
    return world;
}

double SimWorld::stage_height_now_mm() {
    {
        std::lock_guard lock(catch_up_mutex_);
        if (catch_up_) catch_up_();
    }
    return stage_height_mm.load();
}

void SimWorld::set_stage_catch_up(std::function<void()> catch_up) {
    std::lock_guard lock(catch_up_mutex_);
    catch_up_ = std::move(catch_up);
}

}  // namespace kelmo::hw
