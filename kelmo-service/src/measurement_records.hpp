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
    std::string filePath;
    std::int64_t sortOrder = 0;
};
KELMO_JSON_RECORD(PhotoView, "PhotoView", field("filePath", &PhotoView::filePath),
                  field("sortOrder", &PhotoView::sortOrder));

struct MeasurementView {
    std::int64_t id = 0;
    std::string title;
    std::optional<std::string> clientRef;
    std::optional<std::string> clientMeasurementId;
    std::optional<std::int64_t> projectId;
    std::optional<std::string> projectName;
    std::optional<std::string> materialName;
    std::optional<std::string> locationName;
    std::optional<std::string> surfaceName;
    std::optional<std::string> measurementConditions;
    std::optional<std::string> notes;
    std::optional<std::string> bleDeviceName;
    std::optional<std::string> sourceType;
    std::optional<std::string> sourceDataPath;
    std::optional<std::string> blePayloadPath;
    std::optional<std::string> measuredAt;
    std::string state;
    std::string ownerUsername;
    std::string createdAt;
    std::string updatedAt;
    std::optional<std::string> deletedAt;
    std::optional<std::string> purgeAfter;
    std::optional<std::string> sourceSha256;
    std::optional<std::string> receivedSha256;
    std::optional<std::string> sourceFileName;
    std::optional<std::int64_t> sourceBytes;
    std::vector<PhotoView> photos;
};
KELMO_JSON_RECORD(
    MeasurementView, "MeasurementView", field("id", &MeasurementView::id),
    field("title", &MeasurementView::title), field("clientRef", &MeasurementView::clientRef),
    field("clientMeasurementId", &MeasurementView::clientMeasurementId).omit_when_absent(),
    field("projectId", &MeasurementView::projectId), field("projectName", &MeasurementView::projectName),
    field("materialName", &MeasurementView::materialName),
    field("locationName", &MeasurementView::locationName),
    field("surfaceName", &MeasurementView::surfaceName),
    field("measurementConditions", &MeasurementView::measurementConditions),
    field("notes", &MeasurementView::notes), field("bleDeviceName", &MeasurementView::bleDeviceName),
    field("sourceType", &MeasurementView::sourceType),
    field("sourceDataPath", &MeasurementView::sourceDataPath),
    field("blePayloadPath", &MeasurementView::blePayloadPath),
    field("measuredAt", &MeasurementView::measuredAt), field("state", &MeasurementView::state),
    field("ownerUsername", &MeasurementView::ownerUsername), field("createdAt", &MeasurementView::createdAt),
    field("updatedAt", &MeasurementView::updatedAt), field("deletedAt", &MeasurementView::deletedAt),
    field("purgeAfter", &MeasurementView::purgeAfter),
    field("sourceSha256", &MeasurementView::sourceSha256).omit_when_absent(),
    field("receivedSha256", &MeasurementView::receivedSha256).omit_when_absent(),
    field("sourceFileName", &MeasurementView::sourceFileName).omit_when_absent(),
    field("sourceBytes", &MeasurementView::sourceBytes).omit_when_absent(),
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
