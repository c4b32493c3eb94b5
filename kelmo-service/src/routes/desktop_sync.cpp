// The desktop's upload of one local measurement: the unchanged result file (part "sourceJson") with its
// metadata (part "metadata", JSON). The file is kept as a stored file of its owner at the record's
// `sourceDataPath`, so that the record's data set can be read back. A second upload of the same
// `clientMeasurementId` answers the stored record when its digest is the same, 409 when it is not.

#include <fmt/format.h>

#include "kelmo/core/ascii.hpp"
#include "kelmo/core/json.hpp"
#include "measurement_records.hpp"
#include "multipart.hpp"
#include "project_access.hpp"
#include "request_fields.hpp"
#include "routes/routes.hpp"
#include "stored_files.hpp"
#include "text_bounds.hpp"

namespace kelmo::service {
namespace {

// The id and path repeat what `measurement` holds, so that a client can read them at the top
// level.
struct SyncAnswer {
    std::int64_t cloud_measurement_id = 0;
    MeasurementView measurement;
    std::optional<std::string> source_data_path;
};
KELMO_JSON_RECORD(SyncAnswer, "SyncAnswer", field("cloudMeasurementId", &SyncAnswer::cloud_measurement_id),
                  field("measurement", &SyncAnswer::measurement),
                  field("sourceDataPath", &SyncAnswer::source_data_path));

struct SyncMetadata {
    json::Value body;
    // Kept exactly as sent, spaces included: trimming serves just to refuse a blank id. A repeated
    // upload must therefore send the same characters to be recognised.
    std::string client_id;
};

Checked<SyncMetadata> read_metadata(std::string_view text) {
    auto body = json::parse(text);
    if (!body || !body->is_object()) return refuse(400, "Bad request", "metadata is not JSON.");
    TRY(check_texts(*body));
    const auto* id = body->find("clientMeasurementId");
    if (!id || !id->as_string() || trim_ascii_space(*id->as_string()).empty())
        return refuse(400, "Bad request", "metadata.clientMeasurementId is required.");
    return SyncMetadata{std::move(*body), *id->as_string()};
}

// The path is copied before the view is moved away. Initialisers in braces run from left to right,
// so view.id is also read before the move.
SyncAnswer answer_of(MeasurementView view) {
    auto path = view.source_data_path;
    return SyncAnswer{view.id, std::move(view), std::move(path)};
}

// The record already synchronised under this client id: itself when the digest is the same, else 409.
Checked<std::optional<SyncAnswer>> earlier_sync(Connection& sql, const Caller& caller,
                                                const SyncMetadata& metadata,
                                                const std::optional<std::string>& digest) {
    // Looked up per owner, so two users may use the same client id without meeting each other's
    // records.
    auto row = TRY(
        sql.query("SELECT id AS id, source_sha256 AS source_sha256 FROM measurements WHERE owner_id = ? AND "
                  "client_measurement_id = ?",
                  caller.user_id, metadata.client_id));
    if (!TRY(row.next())) return std::nullopt;
    // Compares the digest the client stated, not one made from the received bytes. Two absent
    // digests count as equal; one absent and one present is a conflict.
    if (row.optional_text("source_sha256") != digest)
        return refuse(
            409, "Conflict",
            fmt::format("Measurement '{}' was already synchronised with other content.", metadata.client_id));
    return answer_of(TRY(measurement_view(sql, row.integer("id"))));
}

Checked<Answer> sync_measurement(Context& ctx) {
    auto caller = TRY(require_session(ctx));
    TRY(require_form(ctx.request));
    const auto* source = ctx.request.part("sourceJson");
    const auto* metadata_part = ctx.request.part("metadata");
    if (!source || !metadata_part)
        return refuse(400, "Bad request", "The parts metadata and sourceJson are required.");
    auto metadata = TRY(read_metadata(metadata_part->bytes));
    auto digest = TRY(optional_text_member(metadata.body, "sourceSha256"));
    auto project_id = TRY(optional_id_member(metadata.body, "projectId"));
    // Also the end of the stored path and the title when the metadata has none.
    const std::string file_name = source->file_name.empty() ? "source.json" : source->file_name;
    auto blobs = TRY(blobs_of(ctx));
    // The bytes are stored before the transaction, which keeps the file write out of it. From here
    // on each way out has to pass forget_unnamed_blob, because the blob may end up with no record
    // naming it.
    const auto hex = TRY(blobs.put(source->bytes));
    const auto now = ctx.now_text();

    // Not wrapped in TRY: an early return here would skip the clean-up of the blob below.
    auto synced = ctx.db().transaction([&](Connection& sql) -> Checked<SyncAnswer> {
        // Comes before the project check, so a repeated upload gets its stored record even if the
        // caller may no longer contribute. Sharing the transaction with the insert keeps two equal
        // uploads from both finding nothing.
        if (auto earlier = TRY(earlier_sync(sql, caller, metadata, digest))) return std::move(*earlier);
        TRY(require_contributor(sql, project_id, caller));
        auto title = TRY(optional_text_member(metadata.body, "title"));
        auto project_name = TRY(optional_text_member(metadata.body, "projectName"));
        if (project_id) {
            auto project = TRY(sql.query("SELECT name AS name FROM projects WHERE id = ?", *project_id));
            // The project's stored name replaces the one the client sent; without a project id the
            // client's own projectName is kept.
            if (TRY(project.next())) project_name = project.text("name");
        }
        json::Object fields;
        fields["title"] = title && !trim_ascii_space(*title).empty() ? *title : file_name;
        fields["clientRef"] = metadata.client_id;
        fields["sourceType"] = "JSON_UPLOAD";
        if (project_name) fields["projectName"] = *project_name;
        if (const auto* measured = metadata.body.find("measuredAt")) fields["measuredAt"] = *measured;
        // The record is inserted first because its id is part of the path: id 42 with run.json
        // gives measurements/42/run.json. The update below then fills in the source columns.
        const auto id = TRY(insert_measurement(sql, caller, json::Value(std::move(fields)), project_id, now));
        const std::string folder = fmt::format("measurements/{}", id);
        const std::string path = folder + "/" + file_name;
        // source_sha256 keeps the client's digest, which earlier_sync compares on the next upload;
        // received_sha256 keeps the one that came from storing the bytes.
        TRY(sql.run(
            "UPDATE measurements SET client_measurement_id = ?, source_data_path = ?, source_file_owner_id = "
            "?, "
            "source_sha256 = ?, received_sha256 = ?, source_file_name = ?, source_bytes = ? WHERE id = ?",
            metadata.client_id, path, caller.user_id, digest, "sha256:" + hex, file_name,
            static_cast<std::int64_t>(source->bytes.size()), id));
        // Uses the same path as source_data_path above; if the two differed, the record would
        // point to no stored file.
        NewFile file{path, file_name, folder,
                     source->content_type.empty() ? std::optional<std::string>("application/json")
                                                  : std::optional(source->content_type),
                     source->bytes};
        TRY(store_file(sql, blobs, caller.user_id, file, hex, now));
        return answer_of(TRY(measurement_view(sql, id)));
    });
    // Takes the result whether the step succeeded or failed, and hands it on after dealing with
    // the blob; TRY then returns a refusal such as the 409 to the client.
    auto answer = TRY(forget_unnamed_blob(ctx.db(), blobs, hex, std::move(synced)));
    return record_answer(200, answer);
}

}  // namespace

void register_desktop_sync_routes(Routes& routes) {
    routes.add("POST", "desktop/measurements/sync", sync_measurement);
}

}  // namespace kelmo::service
