// The blocking work of the measurement screen's commands: one batch with the borrowed stage, and the two
// audio tests.

#include "kelmo/gui/measurement_commands.hpp"

#include "kelmo/core/profiles.hpp"
#include "kelmo/gui/motion_commands.hpp"
#include "kelmo/hw/audio.hpp"

namespace kelmo::gui {

Result<hw::MeasurementRunReport> run_measurement_blocking(App& app, hw::MotionControllerManager& manager,
                                                          RunSlot slot, hw::MeasurementRunRequest config) {
    // `slot` lives until this function ends, by any way out, so the run slot is free before the answer.
    const MeasurementProfile profile = TRY(measurement_profile(config.profile));
    const hw::MeasurementProgressSink sink = [&app](hw::MeasurementProgressEvent event) {
        app.emit(std::string(kMeasurementProgressEvent), json::write_compact(event));
    };
    return manager.with_controller(profile.array_id, hw::kStageBaud, [&](hw::MotionController& controller) {
        return hw::run_measurement(std::move(config), sink, &controller, slot.token(), slot.environment());
    });
}

namespace {

template <class Test>
Result<AudioTestReport> run_audio_test(const AudioTestRequest& request, Test test) {
    const MeasurementProfile profile = TRY(measurement_profile(request.profile));
    std::vector<std::string> lines = TRY(test(profile, request.output_device_name));
    return AudioTestReport{true, std::move(lines)};
}

}  // namespace

Result<AudioTestReport> run_speaker_test_blocking(const AudioTestRequest& request) {
    return run_audio_test(request, hw::test_profile_speaker);
}

Result<AudioTestReport> run_microphone_test_blocking(const AudioTestRequest& request) {
    return run_audio_test(request, hw::test_profile_microphones);
}

}  // namespace kelmo::gui
