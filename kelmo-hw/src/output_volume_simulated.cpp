// The output level in the simulated rig: the simulated world's loudspeaker gain.

#include "kelmo/hw/output_volume.hpp"

namespace kelmo::hw {

void set_simulated_volume(double percent, std::string_view device_pattern, SimWorld& world,
                          std::vector<std::string>& log) {
    world.output_gain.store(volume_scalar(percent));
    log.push_back(volume_set_line(percent, device_pattern));
}

}  // namespace kelmo::hw
