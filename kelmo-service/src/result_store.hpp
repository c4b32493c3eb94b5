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

struct AnalysisResult {
    std::string runId;
    std::optional<std::int64_t> jobId;
    std::optional<std::int64_t> measurementId;
    std::string runMode;
    std::optional<std::string> dataFile;
    std::string generatedAt;
    std::string createdAt;
    std::optional<double> freqMin;
    std::optional<double> freqMax;
    std::optional<std::int64_t> epochs;
    std::optional<std::int64_t> experimentProfileId;
    std::optional<std::string> experimentProfileName;
    std::optional<std::int64_t> experimentProfileVersion;
    std::string ownerUsername;
    std::string artifactJson;

    std::int64_t owner_id = 0;  // not sent
};
KELMO_JSON_RECORD(AnalysisResult, "AnalysisResult", field("runId", &AnalysisResult::runId),
                  field("jobId", &AnalysisResult::jobId),
                  field("measurementId", &AnalysisResult::measurementId),
                  field("runMode", &AnalysisResult::runMode), field("dataFile", &AnalysisResult::dataFile),
                  field("generatedAt", &AnalysisResult::generatedAt),
                  field("createdAt", &AnalysisResult::createdAt), field("freqMin", &AnalysisResult::freqMin),
                  field("freqMax", &AnalysisResult::freqMax), field("epochs", &AnalysisResult::epochs),
                  field("experimentProfileId", &AnalysisResult::experimentProfileId),
                  field("experimentProfileName", &AnalysisResult::experimentProfileName),
                  field("experimentProfileVersion", &AnalysisResult::experimentProfileVersion),
                  field("ownerUsername", &AnalysisResult::ownerUsername),
                  field("artifactJson", &AnalysisResult::artifactJson));

struct ResultFilter {
    std::optional<std::string> mode;
    std::optional<std::int64_t> job_id;
    std::optional<std::int64_t> measurement_id;
};

// The result of a succeeded job ("run-<job id>"), its measurement's file named by `data_file`.
Result<AnalysisResult> insert_result(Connection& sql, const Job& job, std::string_view artifact_json,
                                     std::optional<std::string> data_file, std::string_view now);
Result<std::vector<AnalysisResult>> owner_results(Connection& sql, std::int64_t owner_id,
                                                  const ResultFilter& filter);
Result<std::optional<AnalysisResult>> find_result(Connection& sql, std::string_view run_id);

}  // namespace kelmo::service
