#pragma once
// The golden-case commands: summaries, validation and the export of a case's result payload.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelmo/core/error.hpp"
#include "kelmo/core/json.hpp"
#include "kelmo/core/sinks.hpp"

namespace kelmo::gui {

struct GoldenCaseSummary {
    std::string path;
    std::string case_name;
    std::string profile;
    double sample_rate_hz = 0.0;
    std::vector<double> positions_mm;
    std::uint64_t repeats = 0;
};
KELMO_JSON_RECORD(GoldenCaseSummary, "GoldenCaseSummary", field("path", &GoldenCaseSummary::path),
                  field("caseName", &GoldenCaseSummary::case_name),
                  field("profile", &GoldenCaseSummary::profile),
                  field("sampleRateHz", &GoldenCaseSummary::sample_rate_hz),
                  field("positionsMm", &GoldenCaseSummary::positions_mm),
                  field("repeats", &GoldenCaseSummary::repeats));

struct ValidationReportDto {
    std::string name;
    bool passed = false;
    std::vector<std::string> details;
};
KELMO_JSON_RECORD(ValidationReportDto, "ValidationReportDto", field("name", &ValidationReportDto::name),
                  field("passed", &ValidationReportDto::passed),
                  field("details", &ValidationReportDto::details));

Result<GoldenCaseSummary> summarize_case(const std::filesystem::path& case_path);
// The cases under the root's "golden_cases" folder; none, with one line to `debug`, when there is no such
// folder. Without a sink the line goes to standard error once per process, marked "debug: ".
Result<std::vector<GoldenCaseSummary>> list_golden_cases(const std::filesystem::path& project_root,
                                                         const LineSink& debug);
Result<std::vector<GoldenCaseSummary>> list_golden_cases(const std::filesystem::path& project_root);
Result<ValidationReportDto> validate_case_command(const std::filesystem::path& case_path);
Result<std::vector<ValidationReportDto>> validate_all_command(const std::filesystem::path& project_root);
// Writes the case's result payload to `out_path` and answers `out_path` as given.
Result<std::string> export_json_command(const std::string& case_path, const std::string& out_path);

}  // namespace kelmo::gui
