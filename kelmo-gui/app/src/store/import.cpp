// Importing a measurement result file into a user's pool.

#include <openssl/evp.h>

#include <fmt/format.h>
#include <algorithm>

#include "kelmo/core/debug_text.hpp"
#include "kelmo/gui/local_store.hpp"
#include "store/store_shared.hpp"
#include "store/text_bounds.hpp"

namespace kelmo::gui {
namespace {

// The state file nests a kept block inside its root, the list and the record: three levels of the reader's
// 127 are taken before the block's own first level.
constexpr std::size_t kMaxKeptBlockDepth = 127 - 3;

// Nesting depth of a value: 0 for a scalar, 1 for an array or object of scalars, and so on.
std::size_t nesting_depth(const json::Value& value) {
    std::size_t deepest = 0;
    if (const auto* array = value.as_array()) {
        for (const auto& element : *array) deepest = std::max(deepest, nesting_depth(element));
        return deepest + 1;
    }
    if (const auto* object = value.as_object()) {
        for (const auto& [key, member] : *object) deepest = std::max(deepest, nesting_depth(member));
        return deepest + 1;
    }
    return 0;
}

// A member's value when the enclosing value is an object that has it (null included), else an empty object.
json::Value block(const json::Value& enclosing, std::string_view key) {
    if (const auto* member = enclosing.find(key)) return *member;
    return json::Object{};
}

std::optional<std::string> text_item(const json::Value& block, std::string_view key) {
    if (const auto* member = block.find(key))
        if (const auto* text = member->as_string()) return *text;
    return std::nullopt;
}

std::optional<double> number_item(const json::Value& block, std::string_view key) {
    if (const auto* member = block.find(key))
        if (const auto* number = member->as_number()) return number->as_double();
    return std::nullopt;
}

template <class T>
std::optional<T> first_of(std::initializer_list<std::optional<T>> sources) {
    for (const auto& source : sources)
        if (source) return source;
    return std::nullopt;
}

// The name without its last extension; ".json" keeps its dot. None when the name is not valid Unicode.
std::optional<std::string> file_stem(const std::filesystem::path& path) {
    const std::string name = path.filename().native();
    if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) return std::nullopt;
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name;
    return name.substr(0, dot);
}

struct ParsedFile {
    std::string digest;
    std::optional<std::string> client_id;
    json::Value measurement;
    json::Value hardware;
    json::Value calibration;
};

}  // namespace

std::string digest_text(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 digest failed");
    std::string text = "sha256:";
    for (unsigned int i = 0; i < length; ++i) text += fmt::format("{:02x}", digest[i]);
    return text;
}

namespace {

// What the file can bring into the state file is bounded like the request's texts: its id and the two kept
// blocks.
Status check_kept_sizes(const ParsedFile& file) {
    if (file.client_id) TRY(check_text_length("clientMeasurementId", *file.client_id, kMaxNameBytes));
    TRY(check_text_length("metadata.hardware", json::write_compact(file.hardware), kMaxLongTextBytes));
    return check_text_length("metadata.measurement", json::write_compact(file.measurement),
                             kMaxLongTextBytes);
}

// The new record for the file, from the request, the file and the existing record of the same measurement
// in `records`; `measured_now` and `created_now` stand in for missing times.
LocalMeasurementRecord build_record(const std::vector<LocalMeasurementRecord>& records,
                                    const ImportLocalMeasurementRequest& request, const ParsedFile& file,
                                    const std::filesystem::path& path, const std::string& owner,
                                    PathCaseRule rule, PathResolver& paths, Instant measured_now,
                                    Instant created_now) {
    const auto json_path = store_path_text(path);
    std::optional<LocalMeasurementRecord> existing;
    for (const auto& record : records) {
        if (paths.resolves_to(record.json_path, json_path, rule) &&
            owner_key_matches(record.owner_username, owner)) {
            if (record.json_sha256 == file.digest) existing = record;
            break;
        }
    }
    if (!existing && file.client_id) {
        for (const auto& record : records) {
            if (record.client_measurement_id == *file.client_id &&
                owner_key_matches(record.owner_username, owner)) {
                existing = record;
                break;
            }
        }
    }

    const auto& measurement = file.measurement;
    const auto& hardware = file.hardware;
    const auto& calibration = file.calibration;
    LocalMeasurementRecord fresh;
    if (request.display_name && has_visible_character(*request.display_name)) {
        fresh.display_name = trim_unicode_space(*request.display_name);
    } else if (existing) {
        fresh.display_name = existing->display_name;
    } else {
        fresh.display_name = file_stem(path).value_or("Measurement");
    }
    {
        const auto measured_text = text_item(measurement, "measuredAt");
        auto measured = measured_text ? parse_rfc3339(*measured_text) : fail("no time");
        fresh.measured_at = RecordTime{measured ? *measured : measured_now};
    }
    fresh.profile = first_of({request.profile, text_item(measurement, "profile")}).value_or("unknown");
    fresh.frequency_min_hz = first_of({request.frequency_min_hz, number_item(measurement, "frequencyMinHz")});
    fresh.frequency_max_hz = first_of({request.frequency_max_hz, number_item(measurement, "frequencyMaxHz")});
    fresh.calibration_id = first_of({request.calibration_id, text_item(calibration, "calibrationId")});
    fresh.calibration_serial_number =
        first_of({request.calibration_serial_number, text_item(hardware, "arrayId"),
                  text_item(measurement, "serialSuffix")});
    fresh.calibration_version = first_of({request.calibration_version, text_item(calibration, "version")});
    fresh.calibration_checksum = first_of(
        {request.calibration_checksum, text_item(calibration, "sha256"), text_item(calibration, "checksum")});
    if (request.inspection_file && has_visible_character(*request.inspection_file)) {
        fresh.inspection_file = request.inspection_file;
    } else if (existing) {
        fresh.inspection_file = existing->inspection_file;
    }
    if (existing) {
        fresh.client_measurement_id = existing->client_measurement_id;
    } else if (file.client_id) {
        fresh.client_measurement_id = *file.client_id;
    } else {
        fresh.client_measurement_id = "local-" + file.digest.substr(7, 24);
    }
    fresh.json_sha256 = file.digest;
    fresh.created_at = existing ? existing->created_at : RecordTime{created_now};
    if (existing) {
        fresh.cloud_measurement_id = existing->cloud_measurement_id;
        fresh.target_project_id = existing->target_project_id;
        fresh.target_project_path_snapshot = existing->target_project_path_snapshot;
        fresh.upload_status = existing->upload_status;
        fresh.conflict_status = existing->conflict_status;
    }
    fresh.hardware_json = hardware;
    fresh.measurement_metadata_json = measurement;
    fresh.json_path = json_path;
    fresh.owner_username = owner;
    return fresh;
}

// Replaces the owner's record at the record's path, else the one with its id, else appends it.
// Puts the record in place of the one it replaces, or after the others; its place is noted among the
// changed ones.
void commit_record(std::vector<LocalMeasurementRecord>& records, ChangedPlaces& changed,
                   const LocalMeasurementRecord& fresh, PathCaseRule rule, PathResolver& paths) {
    auto place = std::find_if(records.begin(), records.end(), [&](const LocalMeasurementRecord& record) {
        return same_owner(record.owner_username, fresh.owner_username) &&
               paths.resolves_to(record.json_path, fresh.json_path, rule);
    });
    if (place == records.end())
        place = std::find_if(records.begin(), records.end(), [&](const LocalMeasurementRecord& record) {
            return same_owner(record.owner_username, fresh.owner_username) &&
                   record.client_measurement_id == fresh.client_measurement_id;
        });
    changed.push_back(static_cast<std::size_t>(place - records.begin()));
    if (place != records.end()) {
        *place = fresh;
    } else {
        records.push_back(fresh);
    }
}

}  // namespace

Result<LocalMeasurementRecord> LocalStore::import_local_measurement_path(
    const EventSink& events, const ImportLocalMeasurementRequest& request) {
    auto& shared = *shared_;
    const auto owner = TRY(require_owner_username(request.owner_username));
    TRY(check_text_bounds(request));
    const auto path = normalize_path(request.path);
    const auto json_path = store_path_text(path);
    const auto shown = line_text(path.native());

    auto bytes = read_regular_file(path);
    if (!bytes)
        return fail(fmt::format("reading measurement JSON {} failed: {}", shown, bytes.error().message()));
    ParsedFile file;
    file.digest = digest_text(*bytes);
    auto root = json::parse(*bytes);
    if (!root)
        return fail(fmt::format("parsing measurement JSON {} failed: {}", shown, root.error().message()));
    bytes->clear();
    if (const auto* id = root->find("clientMeasurementId"))
        if (const auto* text = id->as_string()) file.client_id = *text;
    {
        const auto metadata = block(*root, "metadata");
        file.measurement = block(metadata, "measurement");
        file.hardware = block(metadata, "hardware");
        file.calibration = block(metadata, "calibration");
    }
    // What the state file can't read back must not go into it: the whole pool would be unreadable.
    if (nesting_depth(file.hardware) > kMaxKeptBlockDepth ||
        nesting_depth(file.measurement) > kMaxKeptBlockDepth)
        return fail(
            fmt::format("storing measurement JSON {} failed: its metadata nests more than {} levels deep",
                        shown, kMaxKeptBlockDepth));
    if (auto sized = check_kept_sizes(file); !sized)
        return fail(fmt::format("storing measurement JSON {} failed: {}", shown, sized.error().message()));

    // The two readings of "now", measuredAt's first, are taken once: the change may be applied again over
    // another process's state and must make the same record then.
    const Instant measured_now = shared.now();
    const Instant created_now = shared.now();
    const auto rule = shared.path_case;
    // The look-ups, the commit and the write in one hold, so nothing changes the pool in between.
    auto fresh = TRY(change_state(
        shared, [=, file = std::move(file), paths = &shared.paths](LocalState& state, ChangedPlaces& places) {
            auto record = build_record(state.local_measurements, request, file, path, owner, rule, *paths,
                                       measured_now, created_now);
            commit_record(state.local_measurements, places, record, rule, *paths);
            return record;
        }));
    emit_pool_changed(events);
    return fresh;
}

}  // namespace kelmo::gui
