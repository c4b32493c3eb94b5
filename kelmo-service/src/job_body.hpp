#pragma once
// The body of a new analysis job, read in about its own size: a large measurement's lists (frequencies,
// coordinates, pressures, surface vertices, reference impedance) run to tens of megabytes of numbers, and a
// generic JSON value of them costs several times that. The lists are checked and kept as their text; every
// other member the job reads is read as a value.
//
// What the service refuses: lists that hold nulls or anything but numbers, or per-position lists that
// disagree in length with the frequency list. A body without the lists (a bare record, as the batch routes
// create) passes; the node then reads the measurement's data instead.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "kelmo/core/json.hpp"
#include "kelmo/service/answer.hpp"
#include "kelmo/service/request.hpp"

namespace kelmo::service {

// A job body as read. The lists are views into the request's body, which must outlive this.
struct JobBody {
    // Every member but the lists (and the lists whose texts need the generic reader's closer look). A body
    // that is no object leaves this null.
    json::Value members;
    // The lists, each the text it was sent as (a later one of the same name replaces an earlier one).
    std::map<std::string, std::string_view, std::less<>> lists;
};

// The same answers as read_json_body: a body that is not JSON, or holds a text beyond its bound, answers 400
// "Bad request" naming the member; an empty body reads as an empty object.
Checked<JobBody> read_job_body(const Request& request);

// The reason a job body is refused, or nothing when it may be queued.
std::optional<std::string> job_body_refusal(const JobBody& body);

// What the node reads of a body (its lists and the fit's settings) as one compact object, keys in byte
// order, numbers in the writer's form; empty when the body has no frequencies.
std::string node_data(const JobBody& body);

}  // namespace kelmo::service
