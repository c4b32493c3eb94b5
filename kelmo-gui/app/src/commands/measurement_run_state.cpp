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

}  // namespace kelmo::gui
