#pragma once
// Measurement records as the service stores and sends them: the columns a create or an edit may set, the
// record every answer carries (with its project's name and its photos), and the edit of a record from a JSON
// body.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelmo/core/json.hpp"
#include "kelmo/service/answer.hpp"
#include "kelmo/service/context.hpp"
#include "kelmo/service/db.hpp"

namespace kelmo::service {

struct PhotoView {
    std::string file_path;
    std::int64_t sort_order = 0;
};
KELMO_JSON_RECORD(PhotoView, "PhotoView", field("filePath", &PhotoView::file_path),
                  field("sortOrder", &PhotoView::sort_order));

struct MeasurementView {
    std::int64_t id = 0;
    std::string title;
    std::optional<std::string> client_ref;
    std::optional<std::string> client_measurement_id;
    std::optional<std::int64_t> project_id;
    std::optional<std::string> project_name;
    std::optional<std::string> material_name;
    std::optional<std::string> location_name;
    std::optional<std::string> surface_name;
    std::optional<std::string> measurement_conditions;
    std::optional<std::string> notes;
    std::optional<std::string> ble_device_name;
    std::optional<std::string> source_type;
    std::optional<std::string> source_data_path;
    std::optional<std::string> ble_payload_path;
    std::optional<std::string> measured_at;
    std::string state;
    std::string owner_username;
    std::string created_at;
    std::string updated_at;
    std::optional<std::string> deleted_at;
    std::optional<std::string> purge_after;
    std::optional<std::string> source_sha256;
    std::optional<std::string> received_sha256;
    std::optional<std::string> source_file_name;
    std::optional<std::int64_t> source_bytes;
    std::vector<PhotoView> photos;
};
KELMO_JSON_RECORD(
    MeasurementView, "MeasurementView", field("id", &MeasurementView::id),
    field("title", &MeasurementView::title), field("clientRef", &MeasurementView::client_ref),
    field("clientMeasurementId", &MeasurementView::client_measurement_id).omit_when_absent(),
    field("projectId", &MeasurementView::project_id), field("projectName", &MeasurementView::project_name),
    field("materialName", &MeasurementView::material_name),
    field("locationName", &MeasurementView::location_name),
    field("surfaceName", &MeasurementView::surface_name),
    field("measurementConditions", &MeasurementView::measurement_conditions),
    field("notes", &MeasurementView::notes), field("bleDeviceName", &MeasurementView::ble_device_name),
    field("sourceType", &MeasurementView::source_type),
    field("sourceDataPath", &MeasurementView::source_data_path),
    field("blePayloadPath", &MeasurementView::ble_payload_path),
    field("measuredAt", &MeasurementView::measured_at), field("state", &MeasurementView::state),
    field("ownerUsername", &MeasurementView::owner_username),
    field("createdAt", &MeasurementView::created_at), field("updatedAt", &MeasurementView::updated_at),
    field("deletedAt", &MeasurementView::deleted_at), field("purgeAfter", &MeasurementView::purge_after),
    field("sourceSha256", &MeasurementView::source_sha256).omit_when_absent(),
    field("receivedSha256", &MeasurementView::received_sha256).omit_when_absent(),
    field("sourceFileName", &MeasurementView::source_file_name).omit_when_absent(),
    field("sourceBytes", &MeasurementView::source_bytes).omit_when_absent(),
    field("photos", &MeasurementView::photos));

// The columns of a view, to be selected from `measurements m` joined with its owner `u` and (left) its
// project `p`, as `kMeasurementFrom` does.
std::string_view measurement_columns();
extern const std::string_view kMeasurementFrom;
// A view from a row of `measurement_columns()` (without photos).
MeasurementView measurement_of_row(const Statement& row);
// The same into `view`, keeping the storage its texts have (a listing reads every row into one view).
void read_measurement_row(const Statement& row, MeasurementView& view);

// One measurement's view with its photos (no rights are checked here).
Checked<MeasurementView> measurement_view(Connection& sql, std::int64_t id);

// Sets the fields the body names on measurement `id` (a null clears one; the clear flags clear the source
// path, the payload path and the measurement time); with `with_project` also its project. Refuses members
// of the wrong kind with 400, and a new path that names no stored file the writer may read.
Checked<void> apply_edit(Connection& sql, std::int64_t id, const json::Value& body, bool with_project,
                         const Caller& writer, std::string_view now);

// A new record of the writer's from a JSON body: the fields it names, its photos; gives the new id.
Checked<std::int64_t> insert_measurement(Connection& sql, const Caller& writer, const json::Value& body,
                                         std::optional<std::int64_t> project_id, std::string_view now);

// Sets the photos of a record: `filePath` replaces an earlier photo of the same path (keeping its grant); a
// new one must name a stored file the writer may read.
Checked<void> put_photo(Connection& sql, std::int64_t id, std::string_view file_path, std::int64_t sort_order,
                        const Caller& writer);

}  // namespace kelmo::service
