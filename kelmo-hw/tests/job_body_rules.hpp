#pragma once
// The body of an analysis job made from a result file by the interface's job builder's rules
// (kelmo-gui/web/src/workspace/jobBuilder.ts): the data members as kelmo-core's job data builds them (the
// frequencies thinned out evenly inside the range, the geometry centred on the array, the pressures sliced to
// the picked columns), with the training settings the builder adds.

#include <optional>
#include <string>

#include "kelmo/core/job_data.hpp"
#include "kelmo/core/json.hpp"

namespace kelmo::hw::testing {

struct JobBodyOptions {
    int epochs = 2500;
    double learning_rate = 0.001;
    std::optional<double> freq_min = 125.0;
    std::optional<double> freq_max = 4000.0;
    std::optional<std::size_t> target_count = 200;
};

inline json::Value job_body_from_result(const json::Value& dataset, const std::string& file_name,
                                        const JobBodyOptions& options) {
    auto data = job_data_from_dataset(json::write_compact(dataset),
                                      {options.freq_min, options.freq_max, options.target_count});
    if (!data) return json::Value();
    json::Object body = std::move(*data);
    const auto optional_number = [](const std::optional<double>& v) {
        return v ? json::Value(*v) : json::Value();
    };
    body["epochs"] = options.epochs;
    body["learningRate"] = options.learning_rate;
    body["freqMin"] = optional_number(options.freq_min);
    body["freqMax"] = optional_number(options.freq_max);
    body["dataFileName"] = file_name;
    body["maxAttempts"] = 3;
    return body;
}

}  // namespace kelmo::hw::testing
