#pragma once
// The body of an analysis job made from a result file by the interface's job builder's rules
// (kelmo-gui/web/src/workspace/jobBuilder.ts): the frequencies thinned out evenly inside the range, the
// geometry centred on the array (an axis with a microphone on its centre plane nudged by 1 mm), coordinates
// repeated once per picked frequency, pressures sliced to the picked columns.

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>

#include "kelmo/core/json.hpp"

namespace kelmo::hw::testing {

struct JobBodyOptions {
    int epochs = 2500;
    double learning_rate = 0.001;
    std::optional<double> freq_min = 125.0;
    std::optional<double> freq_max = 4000.0;
    std::optional<std::size_t> target_count = 200;
};

inline std::vector<double> numbers_of(const json::Value& value) {
    std::vector<double> out;
    for (const auto& v : *value.as_array()) out.push_back(v.as_number()->as_double());
    return out;
}

inline json::Value number_list(const std::vector<double>& values) {
    json::Array out;
    for (double v : values) out.emplace_back(v);
    return out;
}

inline std::vector<std::size_t> picked_frequency_indices(const std::vector<double>& frequencies,
                                                         const JobBodyOptions& options) {
    std::vector<std::size_t> kept;
    for (std::size_t i = 0; i < frequencies.size(); ++i)
        if ((!options.freq_min || frequencies[i] >= *options.freq_min) &&
            (!options.freq_max || frequencies[i] <= *options.freq_max))
            kept.push_back(i);
    if (kept.empty())
        for (std::size_t i = 0; i < frequencies.size(); ++i) kept.push_back(i);
    const std::size_t count = std::min(options.target_count.value_or(200), kept.size());
    if (count <= 1) return {kept.front()};
    const double n = static_cast<double>(kept.size());
    std::vector<std::size_t> picked;
    for (std::size_t i = 0; i < count; ++i)
        picked.push_back(kept[static_cast<std::size_t>(
            std::floor(static_cast<double>(i) * (n - 1.0) / static_cast<double>(count - 1) + 0.5))]);
    return picked;
}

// The builder's move of the geometry: the centre of the microphones' bounding box comes off every coordinate
// and vertex, then 1 mm goes on along an axis where a centred microphone sits within 1e-9 m of the centre.
struct GeometryMove {
    std::array<double, 3> centre{}, nudge{};
    double apply(double value, std::size_t axis) const { return value - centre[axis] + nudge[axis]; }
};

inline GeometryMove geometry_move(const std::vector<std::vector<double>>& coordinates) {
    GeometryMove move;
    for (std::size_t axis = 0; axis < 3; ++axis) {
        double lo = coordinates.front()[axis], hi = lo;
        for (const auto& p : coordinates) lo = std::min(lo, p[axis]), hi = std::max(hi, p[axis]);
        move.centre[axis] = (lo + hi) / 2.0;
        const bool on_plane = std::any_of(coordinates.begin(), coordinates.end(), [&](const auto& p) {
            return std::abs(p[axis] - move.centre[axis]) <= 1e-9;
        });
        if (on_plane) move.nudge[axis] = 0.001;
    }
    return move;
}

inline std::vector<std::vector<double>> rows_of(const json::Value& value) {
    std::vector<std::vector<double>> rows;
    for (const auto& row : *value.as_array()) rows.push_back(numbers_of(row));
    return rows;
}

inline json::Value job_body_from_result(const json::Value& dataset, const std::string& file_name,
                                        const JobBodyOptions& options) {
    const std::vector<double> frequencies = numbers_of(*dataset.find("frequencies"));
    const auto picked = picked_frequency_indices(frequencies, options);
    const auto slice = [&](const std::vector<double>& row) {
        std::vector<double> out;
        for (std::size_t k : picked) out.push_back(row[k]);
        return out;
    };
    const auto coordinates = rows_of(*dataset.find("coordinates"));
    const auto vertices = rows_of(*dataset.find("surfaceVertices"));
    const GeometryMove move = geometry_move(coordinates);

    json::Array coordinate_lists;
    for (const auto& p : coordinates) {
        json::Array axes;
        for (std::size_t axis = 0; axis < 3; ++axis)
            axes.push_back(number_list(std::vector<double>(picked.size(), move.apply(p[axis], axis))));
        coordinate_lists.emplace_back(std::move(axes));
    }
    json::Array moved_vertices;
    for (const auto& p : vertices)
        moved_vertices.push_back(
            number_list({move.apply(p[0], 0), move.apply(p[1], 1), move.apply(p[2], 2)}));
    const auto real = rows_of(*dataset.find("pressures")->find("real"));
    const auto imag = rows_of(*dataset.find("pressures")->find("imag"));
    json::Array pressures;
    for (std::size_t r = 0; r < real.size(); ++r)
        pressures.push_back(json::Array{number_list(slice(real[r])), number_list(slice(imag[r]))});
    const auto optional_number = [](const std::optional<double>& v) {
        return v ? json::Value(*v) : json::Value();
    };
    const json::Value* impedance = dataset.find("impedance");
    const auto reference = [&](const char* part) {
        const json::Value* values = impedance ? impedance->find(part) : nullptr;
        return values && values->is_array() ? number_list(slice(numbers_of(*values))) : json::Value();
    };
    const json::Value* temperature = dataset.find("temperature");

    json::Object body;
    body["frequencies"] = number_list(slice(frequencies));
    body["coordinates"] = std::move(coordinate_lists);
    body["pressures"] = std::move(pressures);
    body["temperature"] = temperature ? *temperature : json::Value();
    body["surfaceVertices"] = std::move(moved_vertices);
    body["epochs"] = options.epochs;
    body["learningRate"] = options.learning_rate;
    body["freqMin"] = optional_number(options.freq_min);
    body["freqMax"] = optional_number(options.freq_max);
    body["dataFileName"] = file_name;
    body["referenceImpedanceReal"] = reference("real");
    body["referenceImpedanceImag"] = reference("imag");
    body["maxAttempts"] = 3;
    return body;
}

}  // namespace kelmo::hw::testing
