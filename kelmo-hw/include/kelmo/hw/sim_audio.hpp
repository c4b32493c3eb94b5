#pragma once
// The simulated measurement rig behind the audio seam: both array interfaces and two playback devices, a
// simulated room between them (sim_room.hpp), and fault injection for tests.
//
// Streams run on the rig's clock. On a real clock a pacing thread delivers periods as time passes; on a
// `VirtualClock` the rig delivers everything that is due whenever a stream is started, paused or released
// (or `pump` is called), so a whole play-and-record runs without waiting.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kelmo/core/clock.hpp"
#include "kelmo/hw/audio_host.hpp"
#include "kelmo/hw/sim_microphones.hpp"
#include "kelmo/hw/sim_room.hpp"
#include "kelmo/hw/sim_world.hpp"

namespace kelmo::hw {

// The geometry and channel layout of a simulated microphone array interface.
struct SimArray {
    std::vector<std::pair<double, double>> mic_positions_m;  // array channel k+1 at entry k
    std::uint16_t channels = 0;                              // input channels per frame
    std::uint32_t ref_channel = 0;                           // 1-based loopback channel
    std::uint32_t sample_rate_hz = 0;
    AudioSampleFormat format = AudioSampleFormat::F32;  // F32 (full scale 1.0) or I32 (24 bits in the top)
    // What each microphone's signal carries (sim_microphones.hpp); none: ideal microphones of unit, flat
    // response. The reference channel is electrical and never has one.
    SimMicSource microphones;
};

// Faults a simulated device can show.
struct SimDeviceFaults {
    bool name_fails = false;
    std::optional<std::string> input_configs_error;
    std::optional<std::string> output_configs_error;
    std::optional<std::string> default_input_error;
    std::optional<std::string> default_output_error;
    std::optional<std::string> build_error;
    std::optional<std::string> play_error;
    std::optional<std::string> pause_error;
    // Seconds after a stream's start at which the device is unplugged: the stream stops delivering, its error
    // callback hears that the device is gone, and the device leaves the host's list.
    std::optional<double> unplug_after_s;
    // Stretches of a recording, in seconds from the input stream's start, in which every channel reads zero.
    std::vector<std::pair<double, double>> dropouts;
    // 1-based input channels that carry no signal at all (not even noise).
    std::vector<std::uint32_t> dead_channels;
    // Per-channel gain factors (1-based channel, factor), e.g. a weak microphone.
    std::vector<std::pair<std::uint32_t, double>> channel_gains;
    // Factor on the reference loopback (a weak reference).
    double reference_gain = 1.0;
};

struct SimDeviceSpec {
    std::string name;
    bool input = false;
    bool output = false;
    std::vector<SupportedConfigRange> input_ranges;
    std::vector<SupportedConfigRange> output_ranges;
    std::optional<DefaultConfig> default_input;
    std::optional<DefaultConfig> default_output;
    // Set for the array interface: what its microphones hear.
    std::optional<SimArray> array;
    SimDeviceFaults faults;
};

struct SimRigConfig {
    std::vector<SimDeviceSpec> devices;
    SimRoom room;
    // Host enumeration fails with this text once `enumeration_error_after` enumerations have succeeded.
    std::optional<std::string> enumeration_error;
    unsigned enumeration_error_after = 0;
};

// Names the simulated rig presents.
inline constexpr const char* kSimArray18Name = "Microphone Array (QVR18MIC Audio)";
inline constexpr const char* kSimArray10Name = "Microphone Array (QVR10MIC Audio)";
inline constexpr const char* kSimHeadphonesName = "Headphones (Realtek(R) Audio)";
inline constexpr const char* kSimSpeakersName = "Speakers (Realtek(R) Audio)";

// The standard rig: both arrays with exactly their profile's channel count and rate (the 18-channel one in
// F32, the 10-channel one in I32), then the headphones and the speakers (stereo F32, 8000-192000 Hz).
SimRigConfig standard_sim_rig();

// The microphone array of a profile as the standard rig builds it ("4x4_18mic" or "3x3_10mic"): its
// microphones are those of the built-in calibration of the serial suffix the profile offers first, the one a
// newcomer who keeps the default measures with.
SimArray sim_array_18();
SimArray sim_array_10();

class SimAudioHost : public AudioHost {
  public:
    virtual ~SimAudioHost() = default;
    // Delivers everything due up to the clock's present time.
    virtual void pump() = 0;
    // The events the rig saw, in order ("build input <name>", "play output <name>", "pause input <name>",
    // "release output <name>", ...), for tests that check the order of stream calls.
    virtual std::vector<std::string> events() const = 0;
    // The configuration the rig runs with; tests may change faults between calls.
    virtual SimRigConfig& config() = 0;
};

std::shared_ptr<SimAudioHost> make_sim_host(SimRigConfig config, Clock& clock, SimWorld& world);

}  // namespace kelmo::hw
