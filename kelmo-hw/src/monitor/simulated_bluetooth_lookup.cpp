// The simulated rig's Bluetooth devices: both arrays' motion stages.

#include <fmt/format.h>

#include "monitor/bluetooth_lookups.hpp"

namespace kelmo::hw {
namespace {

// Answers each look-up with the same two devices, both marked OK, using neither the clock nor any
// hardware; the logged elapsed time is a fixed 0. Other sources reach the class through the
// factory below.
class SimulatedBluetoothLookup final : public BluetoothLookup {
  public:
    std::vector<DeviceStatus> lookup(const LineSink& log, Clock&) override {
        std::vector<DeviceStatus> devices{{"KELMO_4X4", "OK"}, {"KELMO_3X3", "OK"}};
        log(fmt::format("bluetooth simulated scan complete devices={} elapsed_ms=0", devices.size()));
        return devices;
    }
};

}  // namespace

std::unique_ptr<BluetoothLookup> make_simulated_bluetooth_lookup() {
    return std::make_unique<SimulatedBluetoothLookup>();
}

}  // namespace kelmo::hw
