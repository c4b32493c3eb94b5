#include "store/text_bounds.hpp"

#include <fmt/format.h>

#include "kelmo/core/path_text.hpp"

namespace kelmo::gui {
namespace {

Status check_optional(std::string_view member, const std::optional<std::string>& text, std::size_t max) {
    if (!text) return {};
    return check_text_length(member, *text, max);
}

Status check_path(std::string_view member, std::string_view path) {
    TRY(check_text_length(member, path, kMaxNameBytes));
    return check_path_has_no_nul(member, path);
}

Status check_optional_path(std::string_view member, const std::optional<std::string>& path) {
    if (!path) return {};
    return check_path(member, *path);
}

Status check_each_path(std::string_view member, const std::vector<std::string>& paths) {
    for (std::size_t i = 0; i < paths.size(); ++i)
        TRY(check_path(fmt::format("{}[{}]", member, i), paths[i]));
    return {};
}

}  // namespace

Status check_text_length(std::string_view member, std::string_view text, std::size_t max) {
    if (text.size() <= max) return {};
    return fail(fmt::format("{} is too long: {} bytes, at most {}", member, text.size(), max));
}

Status check_text_bounds(const ImportLocalMeasurementRequest& request) {
    TRY(check_optional("ownerUsername", request.owner_username, kMaxNameBytes));
    TRY(check_path("path", request.path));
    TRY(check_optional("displayName", request.display_name, kMaxNameBytes));
    TRY(check_optional("profile", request.profile, kMaxNameBytes));
    TRY(check_optional("calibrationId", request.calibration_id, kMaxNameBytes));
    TRY(check_optional("calibrationSerialNumber", request.calibration_serial_number, kMaxNameBytes));
    TRY(check_optional("calibrationVersion", request.calibration_version, kMaxNameBytes));
    TRY(check_optional("calibrationChecksum", request.calibration_checksum, kMaxNameBytes));
    return check_optional_path("inspectionFile", request.inspection_file);
}

Status check_text_bounds(const RenameLocalMeasurementRequest& request) {
    TRY(check_optional("ownerUsername", request.owner_username, kMaxNameBytes));
    TRY(check_path("path", request.path));
    return check_text_length("displayName", request.display_name, kMaxNameBytes);
}

Status check_text_bounds(const AssignLocalMeasurementsRequest& request) {
    TRY(check_optional("ownerUsername", request.owner_username, kMaxNameBytes));
    TRY(check_each_path("paths", request.paths));
    TRY(check_optional("targetProjectId", request.target_project_id, kMaxNameBytes));
    return check_optional("targetProjectPathSnapshot", request.target_project_path_snapshot,
                          kMaxLongTextBytes);
}

Status check_text_bounds(const DeleteLocalMeasurementsRequest& request) {
    TRY(check_optional("ownerUsername", request.owner_username, kMaxNameBytes));
    return check_each_path("paths", request.paths);
}

Status check_text_bounds(const UploadResultRequest& request) {
    TRY(check_optional("ownerUsername", request.owner_username, kMaxNameBytes));
    TRY(check_path("path", request.path));
    TRY(check_optional("cloudMeasurementId", request.cloud_measurement_id, kMaxNameBytes));
    return check_optional("error", request.error, kMaxLongTextBytes);
}

Status check_text_bounds(const SyncProjectSnapshotsRequest& request) {
    TRY(check_optional("ownerUsername", request.owner_username, kMaxNameBytes));
    for (std::size_t i = 0; i < request.projects.size(); ++i) {
        const auto& entry = request.projects[i];
        const auto member = [&](std::string_view name) { return fmt::format("projects[{}].{}", i, name); };
        TRY(check_text_length(member("projectId"), entry.project_id, kMaxNameBytes));
        TRY(check_optional(member("parentProjectId"), entry.parent_project_id, kMaxNameBytes));
        TRY(check_text_length(member("name"), entry.name, kMaxNameBytes));
        TRY(check_optional(member("path"), entry.path, kMaxLongTextBytes));
        TRY(check_optional(member("updatedAt"), entry.updated_at, kMaxNameBytes));
    }
    return {};
}

}  // namespace kelmo::gui
