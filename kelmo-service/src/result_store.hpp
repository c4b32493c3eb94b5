/*
 * Holds the record for a saved result, its JSON form, the filter for listing and the functions
 * that store and find results. A finished job goes in through insert_result() and comes back as
 * the record that is sent. owner_results() is bound to one owner, but find_result() is not: its
 * caller has to compare owner_id where ownership matters.
 */
#pragma once
// Saved analysis results: one per succeeded job, with the artifact as the JSON text the screens parse. A
// measurement deleted for good takes its results along.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "job_store.hpp"
#include "kelmo/core/error.hpp"
#include "kelmo/core/json.hpp"
#include "kelmo/service/db.hpp"

namespace kelmo::service {

// One results row with its owner's username added. An optional field is empty where the column is
// NULL.
struct AnalysisResult {
    std::string run_id;
    std::optional<std::int64_t> job_id;
    std::optional<std::int64_t> measurement_id;
    std::string run_mode;
    std::optional<std::string> data_file;
    std::string generated_at;
    // Filled from generated_at when the row is read, so the two are equal.
    std::string created_at;
    // The band and the epochs are those of the job, copied when the result is stored.
    std::optional<double> freq_min;
    std::optional<double> freq_max;
    std::optional<std::int64_t> epochs;
    // The id, name and version as the job carried them, not looked up again: they may differ from
    // what the profile says today.
    std::optional<std::int64_t> experiment_profile_id;
    std::optional<std::string> experiment_profile_name;
    std::optional<std::int64_t> experiment_profile_version;
    std::string owner_username;
    std::string artifact_json;

    std::int64_t owner_id = 0;  // not sent
};
// A member added to the struct is sent only once it is listed here, which is what keeps owner_id
// out of the answer.
KELMO_JSON_RECORD(AnalysisResult, "AnalysisResult", field("runId", &AnalysisResult::run_id),
                  field("jobId", &AnalysisResult::job_id),
                  field("measurementId", &AnalysisResult::measurement_id),
                  field("runMode", &AnalysisResult::run_mode), field("dataFile", &AnalysisResult::data_file),
                  field("generatedAt", &AnalysisResult::generated_at),
                  field("createdAt", &AnalysisResult::created_at),
                  field("freqMin", &AnalysisResult::freq_min), field("freqMax", &AnalysisResult::freq_max),
                  field("epochs", &AnalysisResult::epochs),
                  field("experimentProfileId", &AnalysisResult::experiment_profile_id),
                  field("experimentProfileName", &AnalysisResult::experiment_profile_name),
                  field("experimentProfileVersion", &AnalysisResult::experiment_profile_version),
                  field("ownerUsername", &AnalysisResult::owner_username),
                  field("artifactJson", &AnalysisResult::artifact_json));

// An empty member leaves its column unrestricted, and those that are set must all match. With only
// job_id set to 7, the owner's results for job 7 are listed in every mode.
struct ResultFilter {
    std::optional<std::string> mode;
    std::optional<std::int64_t> job_id;
    std::optional<std::int64_t> measurement_id;
};

// The result of a succeeded job ("run-<job id>"), its measurement's file named by `data_file`.
Result<AnalysisResult> insert_result(Connection& sql, const Job& job, std::string_view artifact_json,
                                     std::optional<std::string> data_file, std::string_view now);
// Newest first; an empty list when nothing matches.
Result<std::vector<AnalysisResult>> owner_results(Connection& sql, std::int64_t owner_id,
                                                  const ResultFilter& filter);
// Searches the results of all owners; empty when no result has the run id.
Result<std::optional<AnalysisResult>> find_result(Connection& sql, std::string_view run_id);

}  // namespace kelmo::service
