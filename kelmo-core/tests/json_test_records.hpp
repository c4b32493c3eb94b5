/*
 * Gives the JSON tests small structs and enums, each followed by the registration that ties its
 * members or values to JSON names. Payload nests Meta, Upload, a map and a generic value, so one
 * read or write of it passes through records, enums, arrays, objects and optionals together.
 */
#pragma once
// Small records shaped like the data model's, shared by the JSON tests.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kelmo/core/json.hpp"

namespace json_test {

struct Meta {
    std::string name;
    // Registered without omit_when_absent, so an empty level is still written, as "level": null.
    std::optional<double> level;
    std::uint64_t count = 0;
    bool operator==(const Meta&) const = default;
};
KELMO_JSON_RECORD(Meta, "MeasurementMetadata", field("name", &Meta::name), field("level", &Meta::level),
                  field("count", &Meta::count));

struct Warm {
    std::string profile;
};
KELMO_JSON_RECORD(Warm, "MotionWarmRequest", field("profile", &Warm::profile));

enum class Upload { LocalOnly, Uploaded, Failed };
KELMO_JSON_ENUM(Upload, "UploadStatus", {Upload::LocalOnly, "local_only"}, {Upload::Uploaded, "uploaded"},
                {Upload::Failed, "failed"});

enum class Side { Left, Right };
KELMO_JSON_ENUM(Side, "Side", {Side::Left, "left"}, {Side::Right, "right"});

// Three leading optionals that may be left out of the array form, then required members.
struct Payload {
    std::optional<std::string> schema_version;
    std::optional<std::string> client_id;
    std::optional<Meta> metadata;
    std::vector<double> frequencies;
    std::vector<std::vector<double>> matrix;
    Upload status = Upload::LocalOnly;
    std::map<std::string, double> gains;
    kelmo::json::Value hardware;
    // Doubles compare with their own ==, so a payload with a NaN in matrix or gains is unequal
    // even to its own copy.
    bool operator==(const Payload&) const = default;
};
// The tests' expected texts hold the keys in this order. An empty optional among the first three
// drops its key altogether.
KELMO_JSON_RECORD(Payload, "ExportPayload",
                  field("schemaVersion", &Payload::schema_version).omit_when_absent().default_when_short(),
                  field("clientMeasurementId", &Payload::client_id).omit_when_absent().default_when_short(),
                  field("metadata", &Payload::metadata).omit_when_absent().default_when_short(),
                  field("frequencies", &Payload::frequencies), field("matrix", &Payload::matrix),
                  field("status", &Payload::status), field("gains", &Payload::gains),
                  field("hardware", &Payload::hardware));

}  // namespace json_test
