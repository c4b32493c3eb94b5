#pragma once
// Golden cases: synthetic measurements in "golden_cases/<name>/case.json" under a project root, run through
// the same analysis steps as a measurement to give a result payload.

#include <filesystem>
#include <vector>

#include "kelmo/core/analysis_workspace.hpp"
#include "kelmo/core/error.hpp"
#include "kelmo/core/profiles.hpp"
#include "kelmo/core/types.hpp"
#include "kelmo/core/worker_pool.hpp"

namespace kelmo {

// The "case.json" files of the folders of "golden_cases" under the root, sorted by path.
Result<std::vector<std::filesystem::path>> discover_case_files(const std::filesystem::path& project_root);

// Reads and parses one golden-case file ("reading <path>" / "parsing <path>" around the cause).
Result<SyntheticCase> read_case(const std::filesystem::path& path);

// Refuses a case whose captures the analysis cannot take: none at all, fewer than positions x repeats, a
// capture without frames, frames of unequal widths within a capture, or frames without the profile's
// reference and array channels.
Status check_case_captures(const SyntheticCase& golden_case, const MeasurementProfile& profile);

// The case's result payload: alignment, frequency grid (10 Hz steps), calibration, pressure spectra,
// reference quality, room acoustics, coordinates and surface. Without schema version, identifier and
// metadata. Every analysis step is spread over the pool's workers; the payload is that of one worker.
Result<ExportPayload> run_synthetic_pipeline(const SyntheticCase& golden_case,
                                             WorkerPool& pool = serial_pool());
// The same with the buffers of a batch's workspace (one workspace per batch of cases run one after another).
Result<ExportPayload> run_synthetic_pipeline(const SyntheticCase& golden_case, WorkerPool& pool,
                                             AnalysisWorkspace& workspace);

// Reads a whole file that must be UTF-8 text ("reading <path>" around the cause).
Result<std::string> read_utf8_file(const std::filesystem::path& path);

}  // namespace kelmo
