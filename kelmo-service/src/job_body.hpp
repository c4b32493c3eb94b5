#pragma once
// What the service refuses in the body of a new analysis job: lists that hold nulls or anything but numbers,
// or per-position lists that disagree in length with the frequency list. A body without the lists (a bare
// record, as the batch routes create) passes; the node then reads the measurement's data instead.

#include <optional>
#include <string>

#include "kelmo/core/json.hpp"

namespace kelmo::service {

// The reason a job body is refused, or nothing when it may be queued.
std::optional<std::string> job_body_refusal(const json::Value& body);

}  // namespace kelmo::service
