#pragma once
// Golden-case validation: the case's stimulus, alignment and result payload checked against its expected
// results, one "PASS ..." or "FAIL ..." line per check.

#include <filesystem>
#include <string>
#include <vector>

#include "kelmo/core/analysis_workspace.hpp"
#include "kelmo/core/error.hpp"
#include "kelmo/core/types.hpp"
#include "kelmo/core/worker_pool.hpp"

namespace kelmo {

struct ValidationReport {
    std::string name;                  // the case's name
    bool passed = true;                // cleared by the first failing check
    std::vector<std::string> details;  // one line per check, in the order the checks ran
    bool operator==(const ValidationReport&) const = default;
};

// Reads the case, runs the checks and the pipeline; nine lines when every step ran. Unreadable or
// malformed cases, an unknown profile and pipeline failures are errors, failed checks are lines.
Result<ValidationReport> validate_case(const std::filesystem::path& case_path);
// The same for a case already read (by a caller that reads its files its own way).
Result<ValidationReport> validate_case(const SyntheticCase& golden_case);

// "validation failed for <name>" unless the report passed.
Status ensure_passed(const ValidationReport& report);

// Appends "PASS <message>" or "FAIL <message>" (and clears `passed`).
void push(ValidationReport& report, bool ok, const std::string& message);

// The checks, in the order validate_case runs them.
void validate_stimulus(const SyntheticCase& golden_case, ValidationReport& report);
Status validate_alignment(const SyntheticCase& golden_case, ValidationReport& report,
                          WorkerPool& pool = serial_pool());
// The same with the buffers of the case's workspace.
Status validate_alignment(const SyntheticCase& golden_case, ValidationReport& report, WorkerPool& pool,
                          AnalysisWorkspace& workspace);
void validate_export_shape(const ExportPayload& expected, const ExportPayload& computed,
                           ValidationReport& report);
void validate_pressure(const ExportPayload& expected, const ExportPayload& computed,
                       ValidationReport& report);
void validate_acoustics(const ExportPayload& expected, const ExportPayload& computed,
                        ValidationReport& report);

}  // namespace kelmo
