#pragma once
// The records of the local measurement store: pooled result files, cached cloud projects, the state file's
// root, the sync status and the argument records of the store's commands, each with its one JSON form.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kelmo/core/json.hpp"
#include "kelmo/core/time.hpp"

namespace kelmo::gui {

// An instant of a stored record. Read from RFC 3339 text with an offset (converted to UTC; "UTC" is taken for
// the offset too), written in UTC with "Z" and the fewest of 0, 3, 6 or 9 fraction digits.
struct RecordTime {
    Instant instant{};
    auto operator<=>(const RecordTime&) const = default;
};

// A JSON block kept from a result file (its hardware or measurement metadata). It never changes after the
// import, so the copies of a record that every listing hands out share one immutable tree instead of copying
// it node by node; nothing can change a copy through it, so each copy still behaves as a value of its own.
class KeptJson {
  public:
    KeptJson();  // an empty object
    KeptJson(json::Value value) : value_(std::make_shared<const json::Value>(std::move(value))) {}

    const json::Value& value() const { return *value_; }
    const json::Value* find(std::string_view key) const { return value_->find(key); }
    bool is_null() const { return value_->is_null(); }
    bool operator==(const KeptJson& other) const {
        return value_ == other.value_ || *value_ == *other.value_;
    }
    bool operator==(const json::Value& other) const { return *value_ == other; }

  private:
    std::shared_ptr<const json::Value> value_;
};

enum class UploadStatus {
    LocalOnly,
    AssignedPendingUpload,
    Uploading,
    Uploaded,
    FailedRetryable,
    FailedPermanent
};
KELMO_JSON_ENUM(UploadStatus, "UploadStatus", {UploadStatus::LocalOnly, "local_only"},
                {UploadStatus::AssignedPendingUpload, "assigned_pending_upload"},
                {UploadStatus::Uploading, "uploading"}, {UploadStatus::Uploaded, "uploaded"},
                {UploadStatus::FailedRetryable, "failed_retryable"},
                {UploadStatus::FailedPermanent, "failed_permanent"});

enum class ConflictStatus { None, NeedsAttention };
KELMO_JSON_ENUM(ConflictStatus, "ConflictStatus", {ConflictStatus::None, "none"},
                {ConflictStatus::NeedsAttention, "needs_attention"});

// One result file in one user's pool.
struct LocalMeasurementRecord {
    std::string client_measurement_id;
    std::optional<std::string> cloud_measurement_id;
    std::string json_path;
    std::string json_sha256;
    std::string display_name;
    std::optional<std::string> owner_username;
    RecordTime created_at;
    RecordTime measured_at;
    std::string profile;
    std::optional<double> frequency_min_hz;
    std::optional<double> frequency_max_hz;
    std::optional<std::string> target_project_id;
    std::optional<std::string> target_project_path_snapshot;
    UploadStatus upload_status = UploadStatus::LocalOnly;
    ConflictStatus conflict_status = ConflictStatus::None;
    std::optional<std::string> calibration_id;
    std::optional<std::string> calibration_serial_number;
    std::optional<std::string> calibration_version;
    std::optional<std::string> calibration_checksum;
    std::optional<std::string> inspection_file;
    KeptJson hardware_json;
    KeptJson measurement_metadata_json;

    bool operator==(const LocalMeasurementRecord&) const = default;
};
KELMO_JSON_RECORD(LocalMeasurementRecord, "LocalMeasurementRecord",
                  field("clientMeasurementId", &LocalMeasurementRecord::client_measurement_id),
                  field("cloudMeasurementId", &LocalMeasurementRecord::cloud_measurement_id),
                  field("jsonPath", &LocalMeasurementRecord::json_path),
                  field("jsonSha256", &LocalMeasurementRecord::json_sha256),
                  field("displayName", &LocalMeasurementRecord::display_name),
                  field("ownerUsername", &LocalMeasurementRecord::owner_username),
                  field("createdAt", &LocalMeasurementRecord::created_at),
                  field("measuredAt", &LocalMeasurementRecord::measured_at),
                  field("profile", &LocalMeasurementRecord::profile),
                  field("frequencyMinHz", &LocalMeasurementRecord::frequency_min_hz),
                  field("frequencyMaxHz", &LocalMeasurementRecord::frequency_max_hz),
                  field("targetProjectId", &LocalMeasurementRecord::target_project_id),
                  field("targetProjectPathSnapshot", &LocalMeasurementRecord::target_project_path_snapshot),
                  field("uploadStatus", &LocalMeasurementRecord::upload_status),
                  field("conflictStatus", &LocalMeasurementRecord::conflict_status),
                  field("calibrationId", &LocalMeasurementRecord::calibration_id),
                  field("calibrationSerialNumber", &LocalMeasurementRecord::calibration_serial_number),
                  field("calibrationVersion", &LocalMeasurementRecord::calibration_version),
                  field("calibrationChecksum", &LocalMeasurementRecord::calibration_checksum),
                  field("inspectionFile", &LocalMeasurementRecord::inspection_file),
                  field("hardwareJson", &LocalMeasurementRecord::hardware_json),
                  field("measurementMetadataJson", &LocalMeasurementRecord::measurement_metadata_json));

// One cloud project as cached for one user.
struct ProjectSnapshotRecord {
    std::string project_id;
    std::optional<std::string> parent_project_id;
    std::string name;
    std::string path;
    std::optional<std::string> owner_username;
    RecordTime updated_at;
    bool deleted_or_inaccessible = false;

    bool operator==(const ProjectSnapshotRecord&) const = default;
};
KELMO_JSON_RECORD(ProjectSnapshotRecord, "ProjectSnapshotRecord",
                  field("projectId", &ProjectSnapshotRecord::project_id),
                  field("parentProjectId", &ProjectSnapshotRecord::parent_project_id),
                  field("name", &ProjectSnapshotRecord::name), field("path", &ProjectSnapshotRecord::path),
                  field("ownerUsername", &ProjectSnapshotRecord::owner_username),
                  field("updatedAt", &ProjectSnapshotRecord::updated_at),
                  field("deletedOrInaccessible", &ProjectSnapshotRecord::deleted_or_inaccessible));

// The root of the state file and of the in-memory state; a missing list reads as empty.
struct LocalState {
    std::vector<LocalMeasurementRecord> local_measurements;
    std::vector<ProjectSnapshotRecord> project_snapshots;
    bool operator==(const LocalState&) const = default;
};
KELMO_JSON_RECORD(LocalState, "LocalState",
                  field("localMeasurements", &LocalState::local_measurements).default_when_short(),
                  field("projectSnapshots", &LocalState::project_snapshots).default_when_short());

// What `desktop_sync_status` and `request_desktop_sync` answer; written only.
struct DesktopSyncStatus {
    std::string state;
    std::string message;
    std::string updated_at;
    // What the measurement tab shows about the pool until the user dismisses it (a damaged state file kept
    // aside, records left out).
    std::vector<std::string> notices;
    bool operator==(const DesktopSyncStatus&) const = default;
};
KELMO_JSON_RECORD(DesktopSyncStatus, "DesktopSyncStatus", field("state", &DesktopSyncStatus::state),
                  field("message", &DesktopSyncStatus::message),
                  field("updatedAt", &DesktopSyncStatus::updated_at),
                  field("notices", &DesktopSyncStatus::notices));

// ---------------------------------------------------------------------------------------------------------
// Argument records of the store's commands, read from the command argument "request".

struct OwnerScopedRequest {
    std::optional<std::string> owner_username;
};
KELMO_JSON_RECORD(OwnerScopedRequest, "OwnerScopedRequest",
                  field("ownerUsername", &OwnerScopedRequest::owner_username));

struct ImportLocalMeasurementRequest {
    std::optional<std::string> owner_username;
    std::string path;
    std::optional<std::string> display_name;
    std::optional<std::string> profile;
    std::optional<double> frequency_min_hz;
    std::optional<double> frequency_max_hz;
    std::optional<std::string> calibration_id;
    std::optional<std::string> calibration_serial_number;
    std::optional<std::string> calibration_version;
    std::optional<std::string> calibration_checksum;
    std::optional<std::string> inspection_file;
};
KELMO_JSON_RECORD(ImportLocalMeasurementRequest, "ImportLocalMeasurementRequest",
                  field("ownerUsername", &ImportLocalMeasurementRequest::owner_username),
                  field("path", &ImportLocalMeasurementRequest::path),
                  field("displayName", &ImportLocalMeasurementRequest::display_name),
                  field("profile", &ImportLocalMeasurementRequest::profile),
                  field("frequencyMinHz", &ImportLocalMeasurementRequest::frequency_min_hz),
                  field("frequencyMaxHz", &ImportLocalMeasurementRequest::frequency_max_hz),
                  field("calibrationId", &ImportLocalMeasurementRequest::calibration_id),
                  field("calibrationSerialNumber", &ImportLocalMeasurementRequest::calibration_serial_number),
                  field("calibrationVersion", &ImportLocalMeasurementRequest::calibration_version),
                  field("calibrationChecksum", &ImportLocalMeasurementRequest::calibration_checksum),
                  field("inspectionFile", &ImportLocalMeasurementRequest::inspection_file));

struct RenameLocalMeasurementRequest {
    std::optional<std::string> owner_username;
    std::string path;
    std::string display_name;
};
KELMO_JSON_RECORD(RenameLocalMeasurementRequest, "RenameLocalMeasurementRequest",
                  field("ownerUsername", &RenameLocalMeasurementRequest::owner_username),
                  field("path", &RenameLocalMeasurementRequest::path),
                  field("displayName", &RenameLocalMeasurementRequest::display_name));

struct AssignLocalMeasurementsRequest {
    std::optional<std::string> owner_username;
    std::vector<std::string> paths;
    std::optional<std::string> target_project_id;
    std::optional<std::string> target_project_path_snapshot;
};
KELMO_JSON_RECORD(AssignLocalMeasurementsRequest, "AssignLocalMeasurementsRequest",
                  field("ownerUsername", &AssignLocalMeasurementsRequest::owner_username),
                  field("paths", &AssignLocalMeasurementsRequest::paths),
                  field("targetProjectId", &AssignLocalMeasurementsRequest::target_project_id),
                  field("targetProjectPathSnapshot",
                        &AssignLocalMeasurementsRequest::target_project_path_snapshot));

struct DeleteLocalMeasurementsRequest {
    std::optional<std::string> owner_username;
    std::vector<std::string> paths;
};
KELMO_JSON_RECORD(DeleteLocalMeasurementsRequest, "DeleteLocalMeasurementsRequest",
                  field("ownerUsername", &DeleteLocalMeasurementsRequest::owner_username),
                  field("paths", &DeleteLocalMeasurementsRequest::paths));

struct UploadResultRequest {
    std::optional<std::string> owner_username;
    std::string path;
    std::optional<std::string> cloud_measurement_id;
    std::optional<std::string> error;
    std::optional<bool> conflict;
};
KELMO_JSON_RECORD(UploadResultRequest, "UploadResultRequest",
                  field("ownerUsername", &UploadResultRequest::owner_username),
                  field("path", &UploadResultRequest::path),
                  field("cloudMeasurementId", &UploadResultRequest::cloud_measurement_id),
                  field("error", &UploadResultRequest::error),
                  field("conflict", &UploadResultRequest::conflict));

// One project as the interface sends it; it has no owner of its own.
struct ProjectSnapshotInput {
    std::string project_id;
    std::optional<std::string> parent_project_id;
    std::string name;
    std::optional<std::string> path;
    std::optional<std::string> updated_at;
    std::optional<bool> deleted_or_inaccessible;
};
KELMO_JSON_RECORD(ProjectSnapshotInput, "ProjectSnapshotInput",
                  field("projectId", &ProjectSnapshotInput::project_id),
                  field("parentProjectId", &ProjectSnapshotInput::parent_project_id),
                  field("name", &ProjectSnapshotInput::name), field("path", &ProjectSnapshotInput::path),
                  field("updatedAt", &ProjectSnapshotInput::updated_at),
                  field("deletedOrInaccessible", &ProjectSnapshotInput::deleted_or_inaccessible));

struct SyncProjectSnapshotsRequest {
    std::optional<std::string> owner_username;
    std::vector<ProjectSnapshotInput> projects;
};
KELMO_JSON_RECORD(SyncProjectSnapshotsRequest, "SyncProjectSnapshotsRequest",
                  field("ownerUsername", &SyncProjectSnapshotsRequest::owner_username),
                  field("projects", &SyncProjectSnapshotsRequest::projects));

}  // namespace kelmo::gui

namespace kelmo::json {

template <>
struct Codec<gui::KeptJson> {
    static ReadStatus read(Reader& reader, gui::KeptJson& out);
    static void write(Writer& writer, const gui::KeptJson& value);
};

template <>
struct Codec<gui::RecordTime> {
    static ReadStatus read(Reader& reader, gui::RecordTime& out);
    static void write(Writer& writer, const gui::RecordTime& value);
};

}  // namespace kelmo::json
