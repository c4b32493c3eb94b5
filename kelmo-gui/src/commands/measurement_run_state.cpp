#include "kelmo/gui/measurement_commands.hpp"

namespace kelmo::gui {

RunToken new_run_token() {
    return std::make_shared<std::atomic<bool>>(false);
}

Status MeasurementRunState::begin(const RunToken& token) {
    std::lock_guard lock(mutex_);
    if (token_ && !token_->load()) return fail(std::string(kMeasurementAlreadyRunning));
    token_ = token;
    return {};
}

void MeasurementRunState::finish(const RunToken& token) {
    std::lock_guard lock(mutex_);
    if (token_ == token) token_.reset();
}

bool MeasurementRunState::cancel() {
    std::lock_guard lock(mutex_);
    if (!token_) return false;
    token_->store(true);
    return true;
}

bool MeasurementRunState::occupied() const {
    std::lock_guard lock(mutex_);
    return token_ != nullptr;
}

hw::MeasurementRunConfig run_config(MeasurementRunRequest r) {
    return {std::move(r.profile),
            std::move(r.serial_suffix),
            std::move(r.measurement_z_mm),
            std::move(r.archive_dir),
            std::move(r.file_prefix),
            r.demo_index_start,
            r.demo_index_end,
            r.repeats_per_pos,
            r.system_volume_percent,
            std::move(r.stimulus_type),
            r.frequency_min_hz,
            r.frequency_max_hz,
            r.stimulus_duration_s,
            r.post_recording_silence_s,
            std::move(r.output_device_name),
            std::move(r.output_root),
            std::move(r.calibration_cache_dir)};
}

}  // namespace kelmo::gui
