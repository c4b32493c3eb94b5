#pragma once
// The measurement screen's native side: the run guard that lets one batch run at a time and carries the
// stop request to it, the batch itself as the start command runs it on the blocking pool, and the speaker
// and microphone tests with their request and report. The batch's request record is the runner's
// (`hw::MeasurementRunRequest`, kelmo/hw/measurement.hpp).

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kelmo/core/error.hpp"
#include "kelmo/core/json.hpp"
#include "kelmo/gui/shell.hpp"
#include "kelmo/hw/measurement.hpp"
#include "kelmo/hw/motion_manager.hpp"
#include "kelmo/hw/types.hpp"

namespace kelmo::gui {

// A run's cancel flag, shared by the run state, the command's task and the runner. Two tokens are the same
// token only when they are the same object.
using RunToken = hw::CancelFlag;
RunToken new_run_token();

inline constexpr std::string_view kMeasurementAlreadyRunning = "measurement is already running";
inline constexpr std::string_view kMeasurementProgressEvent = "measurement-progress";

// One lock over an optional run token. Empty: no batch. A token with a clear flag: a batch is running. A
// token with a set flag: the batch was asked to stop and is winding down. It also holds what every batch runs
// with (the rig's: `hw::run_environment`).
class MeasurementRunState {
  public:
    explicit MeasurementRunState(hw::MeasurementRunEnvironment environment)
        : environment_(std::move(environment)) {}
    const hw::MeasurementRunEnvironment& environment() const { return environment_; }

    // Claims the slot for `token`, replacing a cancelled one; refused while a batch runs un-cancelled.
    Status begin(const RunToken& token);
    // Empties the slot if it still holds this very token.
    void finish(const RunToken& token);
    // Sets the stored token's flag; false when no batch holds the slot.
    bool cancel();
    // Whether a token holds the slot.
    bool occupied() const;

  private:
    const hw::MeasurementRunEnvironment environment_;
    mutable std::mutex mutex_;
    RunToken token_;
};

// Holds the slot for one batch and releases it on every way out of the scope.
class RunSlot {
  public:
    RunSlot(MeasurementRunState& state, RunToken token) : state_(&state), token_(std::move(token)) {}
    ~RunSlot() {
        if (state_) state_->finish(token_);
    }
    RunSlot(RunSlot&& other) noexcept : state_(other.state_), token_(std::move(other.token_)) {
        other.state_ = nullptr;
    }
    RunSlot(const RunSlot&) = delete;
    RunSlot& operator=(const RunSlot&) = delete;
    RunSlot& operator=(RunSlot&&) = delete;
    const RunToken& token() const { return token_; }
    const hw::MeasurementRunEnvironment& environment() const { return state_->environment(); }

  private:
    MeasurementRunState* state_;
    RunToken token_;
};

struct AudioTestRequest {
    std::string profile;
    std::optional<std::string> output_device_name;
};
KELMO_JSON_RECORD(AudioTestRequest, "AudioTestRequest", field("profile", &AudioTestRequest::profile),
                  field("outputDeviceName", &AudioTestRequest::output_device_name));

struct AudioTestReport {
    bool success = true;
    std::vector<std::string> log;
};
KELMO_JSON_RECORD(AudioTestReport, "AudioTestReport", field("success", &AudioTestReport::success),
                  field("log", &AudioTestReport::log));

// The blocking work of the start command: looks the profile up, borrows the profile's stage (its array id,
// 9600 baud) from the manager for the whole batch and runs it with the token as its cancel flag, sending
// every progress event to the interface as "measurement-progress". The slot is released when this returns,
// whatever the outcome, and when it ends by an exception.
Result<hw::MeasurementRunReport> run_measurement_blocking(App& app, hw::MotionControllerManager& manager,
                                                          RunSlot slot, hw::MeasurementRunRequest config);

// The blocking work of the two audio tests: the profile, then the test on the requested output device (none
// when null or absent). The report always says success; a failed test is an error.
Result<AudioTestReport> run_speaker_test_blocking(const AudioTestRequest& request);
Result<AudioTestReport> run_microphone_test_blocking(const AudioTestRequest& request);

}  // namespace kelmo::gui
