#include "kelmo/hw/sim_world.hpp"

#include <cstdlib>
#include <string_view>

namespace kelmo::hw {

SimWorld& sim_world() {
    static SimWorld world;
    return world;
}

bool simulated_rig_enabled() {
    const char* rig = std::getenv("KELMO_RIG");
    return rig != nullptr && std::string_view(rig) == "simulated";
}

}  // namespace kelmo::hw
