#pragma once
// The synced result file of a job's measurement, which the node reads for its whole 10 Hz grid (and for a
// job queued without lists, the batch routes' jobs, for everything it fits).

#include <filesystem>
#include <functional>
#include <string>

#include "job_store.hpp"
#include "kelmo/core/error.hpp"
#include "kelmo/service/db.hpp"

namespace kelmo::service {

// The text of the file, or why there is none (in a user's words).
using MeasurementFileSource = std::function<Result<std::string>(Db& db, const Job& job)>;

// The source of a service whose folder is `folder`.
MeasurementFileSource measurement_file_source(std::filesystem::path folder);

}  // namespace kelmo::service
