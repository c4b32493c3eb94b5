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
    std::string clientMeasurementId;
    std::optional<std::string> cloudMeasurementId;
    std::string jsonPath;
    std::string jsonSha256;
    std::string displayName;
    std::optional<std::string> ownerUsername;
    RecordTime createdAt;
    RecordTime measuredAt;
    std::string profile;
    std::optional<double> frequencyMinHz;
    std::optional<double> frequencyMaxHz;
    std::optional<std::string> targetProjectId;
    std::optional<std::string> targetProjectPathSnapshot;
    UploadStatus uploadStatus = UploadStatus::LocalOnly;
    ConflictStatus conflictStatus = ConflictStatus::None;
    std::optional<std::string> calibrationId;
    std::optional<std::string> calibrationSerialNumber;
    std::optional<std::string> calibrationVersion;
    std::optional<std::string> calibrationChecksum;
    std::optional<std::string> inspectionFile;
    KeptJson hardwareJson;
    KeptJson measurementMetadataJson;

    bool operator==(const LocalMeasurementRecord&) const = default;
};
KELMO_JSON_RECORD(LocalMeasurementRecord, "LocalMeasurementRecord",
                  field("clientMeasurementId", &LocalMeasurementRecord::clientMeasurementId),
                  field("cloudMeasurementId", &LocalMeasurementRecord::cloudMeasurementId),
                  field("jsonPath", &LocalMeasurementRecord::jsonPath),
                  field("jsonSha256", &LocalMeasurementRecord::jsonSha256),
                  field("displayName", &LocalMeasurementRecord::displayName),
                  field("ownerUsername", &LocalMeasurementRecord::ownerUsername),
                  field("createdAt", &LocalMeasurementRecord::createdAt),
                  field("measuredAt", &LocalMeasurementRecord::measuredAt),
                  field("profile", &LocalMeasurementRecord::profile),
                  field("frequencyMinHz", &LocalMeasurementRecord::frequencyMinHz),
                  field("frequencyMaxHz", &LocalMeasurementRecord::frequencyMaxHz),
                  field("targetProjectId", &LocalMeasurementRecord::targetProjectId),
                  field("targetProjectPathSnapshot", &LocalMeasurementRecord::targetProjectPathSnapshot),
                  field("uploadStatus", &LocalMeasurementRecord::uploadStatus),
                  field("conflictStatus", &LocalMeasurementRecord::conflictStatus),
                  field("calibrationId", &LocalMeasurementRecord::calibrationId),
                  field("calibrationSerialNumber", &LocalMeasurementRecord::calibrationSerialNumber),
                  field("calibrationVersion", &LocalMeasurementRecord::calibrationVersion),
                  field("calibrationChecksum", &LocalMeasurementRecord::calibrationChecksum),
                  field("inspectionFile", &LocalMeasurementRecord::inspectionFile),
                  field("hardwareJson", &LocalMeasurementRecord::hardwareJson),
                  field("measurementMetadataJson", &LocalMeasurementRecord::measurementMetadataJson));

// One cloud project as cached for one user.
struct ProjectSnapshotRecord {
    std::string projectId;
    std::optional<std::string> parentProjectId;
    std::string name;
    std::string path;
    std::optional<std::string> ownerUsername;
    RecordTime updatedAt;
    bool deletedOrInaccessible = false;

    bool operator==(const ProjectSnapshotRecord&) const = default;
};
KELMO_JSON_RECORD(ProjectSnapshotRecord, "ProjectSnapshotRecord",
                  field("projectId", &ProjectSnapshotRecord::projectId),
                  field("parentProjectId", &ProjectSnapshotRecord::parentProjectId),
                  field("name", &ProjectSnapshotRecord::name), field("path", &ProjectSnapshotRecord::path),
                  field("ownerUsername", &ProjectSnapshotRecord::ownerUsername),
                  field("updatedAt", &ProjectSnapshotRecord::updatedAt),
                  field("deletedOrInaccessible", &ProjectSnapshotRecord::deletedOrInaccessible));

// The root of the state file and of the in-memory state; a missing list reads as empty.
struct LocalState {
    std::vector<LocalMeasurementRecord> localMeasurements;
    std::vector<ProjectSnapshotRecord> projectSnapshots;
    bool operator==(const LocalState&) const = default;
};
KELMO_JSON_RECORD(LocalState, "LocalState",
                  field("localMeasurements", &LocalState::localMeasurements).default_when_short(),
                  field("projectSnapshots", &LocalState::projectSnapshots).default_when_short());

// What `desktop_sync_status` and `request_desktop_sync` answer; written only.
struct DesktopSyncStatus {
    std::string state;
    std::string message;
    std::string updatedAt;
    // What the measurement tab shows about the pool until the user dismisses it (a damaged state file kept
    // aside, records left out).
    std::vector<std::string> notices;
    bool operator==(const DesktopSyncStatus&) const = default;
};
KELMO_JSON_RECORD(DesktopSyncStatus, "DesktopSyncStatus", field("state", &DesktopSyncStatus::state),
                  field("message", &DesktopSyncStatus::message),
                  field("updatedAt", &DesktopSyncStatus::updatedAt),
                  field("notices", &DesktopSyncStatus::notices));

// ---------------------------------------------------------------------------------------------------------
// Argument records of the store's commands, read from the command argument "request".

struct OwnerScopedRequest {
    std::optional<std::string> ownerUsername;
};
KELMO_JSON_RECORD(OwnerScopedRequest, "OwnerScopedRequest",
                  field("ownerUsername", &OwnerScopedRequest::ownerUsername));

struct ImportLocalMeasurementRequest {
    std::optional<std::string> ownerUsername;
    std::string path;
    std::optional<std::string> displayName;
    std::optional<std::string> profile;
    std::optional<double> frequencyMinHz;
    std::optional<double> frequencyMaxHz;
    std::optional<std::string> calibrationId;
    std::optional<std::string> calibrationSerialNumber;
    std::optional<std::string> calibrationVersion;
    std::optional<std::string> calibrationChecksum;
    std::optional<std::string> inspectionFile;
};
KELMO_JSON_RECORD(ImportLocalMeasurementRequest, "ImportLocalMeasurementRequest",
                  field("ownerUsername", &ImportLocalMeasurementRequest::ownerUsername),
                  field("path", &ImportLocalMeasurementRequest::path),
                  field("displayName", &ImportLocalMeasurementRequest::displayName),
                  field("profile", &ImportLocalMeasurementRequest::profile),
                  field("frequencyMinHz", &ImportLocalMeasurementRequest::frequencyMinHz),
                  field("frequencyMaxHz", &ImportLocalMeasurementRequest::frequencyMaxHz),
                  field("calibrationId", &ImportLocalMeasurementRequest::calibrationId),
                  field("calibrationSerialNumber", &ImportLocalMeasurementRequest::calibrationSerialNumber),
                  field("calibrationVersion", &ImportLocalMeasurementRequest::calibrationVersion),
                  field("calibrationChecksum", &ImportLocalMeasurementRequest::calibrationChecksum),
                  field("inspectionFile", &ImportLocalMeasurementRequest::inspectionFile));

struct RenameLocalMeasurementRequest {
    std::optional<std::string> ownerUsername;
    std::string path;
    std::string displayName;
};
KELMO_JSON_RECORD(RenameLocalMeasurementRequest, "RenameLocalMeasurementRequest",
                  field("ownerUsername", &RenameLocalMeasurementRequest::ownerUsername),
                  field("path", &RenameLocalMeasurementRequest::path),
                  field("displayName", &RenameLocalMeasurementRequest::displayName));

struct AssignLocalMeasurementsRequest {
    std::optional<std::string> ownerUsername;
    std::vector<std::string> paths;
    std::optional<std::string> targetProjectId;
    std::optional<std::string> targetProjectPathSnapshot;
};
KELMO_JSON_RECORD(AssignLocalMeasurementsRequest, "AssignLocalMeasurementsRequest",
                  field("ownerUsername", &AssignLocalMeasurementsRequest::ownerUsername),
                  field("paths", &AssignLocalMeasurementsRequest::paths),
                  field("targetProjectId", &AssignLocalMeasurementsRequest::targetProjectId),
                  field("targetProjectPathSnapshot",
                        &AssignLocalMeasurementsRequest::targetProjectPathSnapshot));

struct DeleteLocalMeasurementsRequest {
    std::optional<std::string> ownerUsername;
    std::vector<std::string> paths;
};
KELMO_JSON_RECORD(DeleteLocalMeasurementsRequest, "DeleteLocalMeasurementsRequest",
                  field("ownerUsername", &DeleteLocalMeasurementsRequest::ownerUsername),
                  field("paths", &DeleteLocalMeasurementsRequest::paths));

struct UploadResultRequest {
    std::optional<std::string> ownerUsername;
    std::string path;
    std::optional<std::string> cloudMeasurementId;
    std::optional<std::string> error;
    std::optional<bool> conflict;
};
KELMO_JSON_RECORD(UploadResultRequest, "UploadResultRequest",
                  field("ownerUsername", &UploadResultRequest::ownerUsername),
                  field("path", &UploadResultRequest::path),
                  field("cloudMeasurementId", &UploadResultRequest::cloudMeasurementId),
                  field("error", &UploadResultRequest::error),
                  field("conflict", &UploadResultRequest::conflict));

// One project as the interface sends it; it has no owner of its own.
struct ProjectSnapshotInput {
    std::string projectId;
    std::optional<std::string> parentProjectId;
    std::string name;
    std::optional<std::string> path;
    std::optional<std::string> updatedAt;
    std::optional<bool> deletedOrInaccessible;
};
KELMO_JSON_RECORD(ProjectSnapshotInput, "ProjectSnapshotInput",
                  field("projectId", &ProjectSnapshotInput::projectId),
                  field("parentProjectId", &ProjectSnapshotInput::parentProjectId),
                  field("name", &ProjectSnapshotInput::name), field("path", &ProjectSnapshotInput::path),
                  field("updatedAt", &ProjectSnapshotInput::updatedAt),
                  field("deletedOrInaccessible", &ProjectSnapshotInput::deletedOrInaccessible));

struct SyncProjectSnapshotsRequest {
    std::optional<std::string> ownerUsername;
    std::vector<ProjectSnapshotInput> projects;
};
KELMO_JSON_RECORD(SyncProjectSnapshotsRequest, "SyncProjectSnapshotsRequest",
                  field("ownerUsername", &SyncProjectSnapshotsRequest::ownerUsername),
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
