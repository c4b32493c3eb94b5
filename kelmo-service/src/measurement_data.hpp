#pragma once
// The data of a job queued without its lists (the batch routes' jobs): built from the synced result file of
// the job's measurement, by the desktop job builder's rules, with the job's range and fit settings.

#include <filesystem>

#include "compute_node.hpp"

namespace kelmo::service {

// The data source of a service whose folder is `folder`.
JobDataSource measurement_data_source(std::filesystem::path folder);

}  // namespace kelmo::service
