#pragma once
// What the analysis routes read of a measurement: its title, its owner and the stored file it was synced
// from.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kelmo/core/error.hpp"
#include "kelmo/service/db.hpp"

namespace kelmo::service {

struct MeasurementRef {
    std::int64_t id = 0;
    std::int64_t owner_id = 0;
    std::string title;
    std::optional<std::string> source_data_path;
};

// The owner's measurements that are not in the trash, oldest first.
Result<std::vector<MeasurementRef>> active_measurements(Connection& sql, std::int64_t owner_id);
Result<std::optional<MeasurementRef>> find_measurement_ref(Connection& sql, std::int64_t id);

}  // namespace kelmo::service
