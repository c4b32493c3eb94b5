#pragma once
// A simulated rig in virtual time, installed as the default audio host for one test.

#include <gtest/gtest.h>

#include <memory>

#include "kelmo/core/clock.hpp"
#include "kelmo/hw/audio_host.hpp"
#include "kelmo/hw/sim_audio.hpp"

namespace kelmo::hw::testing {

struct SimRig {
    explicit SimRig(SimRigConfig config = standard_sim_rig())
        : host(make_sim_host(std::move(config), clock, world)), scope(host) {}

    VirtualClock clock;
    SimWorld world;
    std::shared_ptr<SimAudioHost> host;
    ScopedAudioHost scope;

    SimDeviceSpec& device(std::size_t index) { return host->config().devices.at(index); }
};

// A plain simulated device with only a name and directions (and a stereo F32 range for its directions).
inline SimDeviceSpec plain_device(std::string name, bool input, bool output) {
    SimDeviceSpec spec;
    spec.name = std::move(name);
    spec.input = input;
    spec.output = output;
    if (input) {
        spec.input_ranges = {{2, 8000, 192000, AudioSampleFormat::F32}};
        spec.default_input = DefaultConfig{2, 48000, AudioSampleFormat::F32};
    }
    if (output) {
        spec.output_ranges = {{2, 8000, 192000, AudioSampleFormat::F32}};
        spec.default_output = DefaultConfig{2, 48000, AudioSampleFormat::F32};
    }
    return spec;
}

inline SimRigConfig rig_of(std::vector<SimDeviceSpec> devices) {
    SimRigConfig config;
    config.devices = std::move(devices);
    return config;
}

}  // namespace kelmo::hw::testing
