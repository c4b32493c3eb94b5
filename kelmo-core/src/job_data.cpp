/*
 * Turns the text of a measurement dataset into the JSON object a job takes. The text is first
 * parsed and checked into a grid of numbers, which stops at the first fault with a message naming
 * the field. The grid's points and surface vertices are then moved together by one shift derived
 * from the points. Last, a limited, evenly spread set of frequency indices is picked, and that one
 * set cuts the frequencies, pressures and reference impedance alike, so their entries stay matched
 * by position.
 */
#include "kelmo/core/job_data.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace kelmo {
namespace {

constexpr std::size_t kDefaultTargetCount = 200;
constexpr double kCentreNudge = 0.001;  // metres
constexpr double kOnPlane = 1e-9;

using Point = std::array<double, 3>;

// A missing value, one that is not a list and an empty list all come back as null, so callers need
// a single test.
const json::Array* non_empty_list(const json::Value* v) {
    const auto* list = v != nullptr ? v->as_array() : nullptr;
    return list != nullptr && !list->empty() ? list : nullptr;
}

// Nothing is returned unless all items are finite numbers. Without a length a row of any size
// passes, an empty one included.
std::optional<std::vector<double>> finite_row(const json::Value& v, std::optional<std::size_t> length) {
    const auto* list = v.as_array();
    if (list == nullptr || (length && list->size() != *length)) return std::nullopt;
    std::vector<double> row;
    row.reserve(list->size());
    for (const auto& item : *list) {
        const auto* n = item.as_number();
        if (n == nullptr || !std::isfinite(n->as_double())) return std::nullopt;
        row.push_back(n->as_double());
    }
    return row;
}

std::optional<std::vector<Point>> points(const json::Array& list) {
    std::vector<Point> out;
    for (const auto& item : list) {
        auto row = finite_row(item, 3);
        if (!row) return std::nullopt;
        out.push_back({(*row)[0], (*row)[1], (*row)[2]});
    }
    return out;
}

// One row per coordinate and one value per frequency: with 4 coordinates and 10 frequencies, 4
// rows of 10. A wrong count, a wrong length and a bad value share one message.
Result<std::vector<std::vector<double>>> rows(const json::Value* part, std::size_t count, std::size_t length,
                                              std::string_view name) {
    const auto* list = part != nullptr ? part->as_array() : nullptr;
    const auto refused = [&] {
        return fail("Dataset pressures." + std::string(name) +
                    " must have one row per coordinate with one finite value per frequency.");
    };
    if (list == nullptr || list->size() != count) return refused();
    std::vector<std::vector<double>> out;
    for (const auto& item : *list) {
        auto row = finite_row(item, length);
        if (!row) return refused();
        out.push_back(std::move(*row));
    }
    return out;
}

// The move is worked out from the coordinates before the loop overwrites them. The vertices get
// that same move rather than one of their own, which would shift them against the points.
void centre(std::vector<Point>& coordinates, std::vector<Point>& vertices) {
    const GeometryMove move = job_geometry_move(coordinates);
    for (auto* points : {&coordinates, &vertices})
        for (auto& p : *points)
            for (std::size_t axis = 0; axis < 3; ++axis) p[axis] = move.apply(p[axis], axis);
}

json::Array numbers_of(const std::vector<double>& values) {
    return json::Array(values.begin(), values.end());
}

json::Array picked(const std::vector<double>& row, const std::vector<std::size_t>& indices) {
    json::Array out;
    out.reserve(indices.size());
    for (auto k : indices) out.emplace_back(row[k]);
    return out;
}

// An absent or null part is a success holding no row, as the reference is optional. A part that is
// present but malformed fails the whole dataset.
Result<std::optional<std::vector<double>>> reference_impedance(const json::Value* impedance,
                                                               std::string_view part, std::size_t length) {
    const auto* values = impedance != nullptr ? impedance->find(part) : nullptr;
    if (values == nullptr || values->is_null()) return std::optional<std::vector<double>>();
    auto row = finite_row(*values, length);
    if (!row)
        return fail("Dataset impedance." + std::string(part) + " must have one finite value per frequency.");
    return row;
}

json::Value picked_reference(const std::optional<std::vector<double>>& row,
                             const std::vector<std::size_t>& indices) {
    return row ? json::Value(picked(*row, indices)) : json::Value();
}

}  // namespace

// Per axis, the shift is the midpoint between the smallest and largest value, not the mean. Values
// 0, 1 and 2 give a shift of 1, and the point at 1 then lies on the middle plane, so the axis gets
// the nudge. Values 0 and 2 alone have no point there and get none. An empty list returns the
// default move.
GeometryMove job_geometry_move(const std::vector<std::array<double, 3>>& coordinates) {
    GeometryMove move;
    if (coordinates.empty()) return move;
    for (std::size_t axis = 0; axis < 3; ++axis) {
        const auto [lo, hi] =
            std::minmax_element(coordinates.begin(), coordinates.end(),
                                [&](const Point& a, const Point& b) { return a[axis] < b[axis]; });
        move.shift[axis] = ((*lo)[axis] + (*hi)[axis]) / 2;
        const bool on_plane = std::any_of(coordinates.begin(), coordinates.end(), [&](const Point& p) {
            return std::abs(p[axis] - move.shift[axis]) <= kOnPlane;
        });
        if (on_plane) move.nudge[axis] = kCentreNudge;
    }
    return move;
}

std::vector<std::size_t> pick_frequency_indices(const std::vector<double>& frequencies,
                                                const JobDataRange& range) {
    std::vector<std::size_t> kept;
    for (std::size_t i = 0; i < frequencies.size(); ++i) {
        const double f = frequencies[i];
        if ((!range.freq_min || f >= *range.freq_min) && (!range.freq_max || f <= *range.freq_max))
            kept.push_back(i);
    }
    // A range that excludes every frequency is ignored and the full list is used.
    if (kept.empty())
        for (std::size_t i = 0; i < frequencies.size(); ++i) kept.push_back(i);
    if (kept.empty()) return {};
    // The count can't exceed what was kept, which keeps the step below at 1 or more, so no index
    // is picked twice. A target of 0 or 1 yields the first kept index.
    const std::size_t count = std::min(range.target_count.value_or(kDefaultTargetCount), kept.size());
    if (count <= 1) return {kept.front()};
    const double n = static_cast<double>(kept.size());
    std::vector<std::size_t> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Spreads the picks from the first kept index to the last. With 5 kept and 4 wanted the
        // positions are 0, 1.33, 2.67 and 4, which round to 0, 1, 3 and 4.
        const double position = static_cast<double>(i) * (n - 1) / static_cast<double>(count - 1);
        out.push_back(kept[static_cast<std::size_t>(std::floor(position + 0.5))]);
    }
    return out;
}

// The presence of the required parts is tested before their values are, so a dataset lacking a
// part is reported as such even when an earlier part holds bad numbers.
Result<DatasetGrid> read_dataset_grid(std::string_view dataset_text) {
    const auto parsed = TRY(json::parse(dataset_text));
    const json::Value empty = json::Object{};
    // Text that is valid JSON but no object is read as an empty object and so fails as missing its
    // frequencies.
    const json::Value& data = parsed.is_object() ? parsed : empty;

    const auto* frequency_list = non_empty_list(data.find("frequencies"));
    if (frequency_list == nullptr) return fail("Dataset is missing frequencies.");
    const auto* coordinate_list = non_empty_list(data.find("coordinates"));
    if (coordinate_list == nullptr) return fail("Dataset is missing coordinates.");
    const auto* pressures = data.find("pressures");
    const auto* real = pressures != nullptr ? pressures->find("real") : nullptr;
    const auto* imag = pressures != nullptr ? pressures->find("imag") : nullptr;
    if (real == nullptr || !real->is_array() || imag == nullptr || !imag->is_array())
        return fail("Dataset is missing pressures.real / pressures.imag.");
    const auto* vertex_list = non_empty_list(data.find("surfaceVertices"));
    if (vertex_list == nullptr) return fail("Dataset is missing surfaceVertices.");

    DatasetGrid grid;
    auto frequencies = finite_row(json::Value(*frequency_list), std::nullopt);
    if (!frequencies) return fail("Dataset frequencies must all be numbers.");
    grid.frequencies = std::move(*frequencies);
    auto coordinates = points(*coordinate_list);
    if (!coordinates) return fail("Dataset coordinates must each be three finite numbers.");
    grid.coordinates = std::move(*coordinates);
    const auto n = grid.frequencies.size();
    grid.pressures_real = TRY(rows(real, grid.coordinates.size(), n, "real"));
    grid.pressures_imag = TRY(rows(imag, grid.coordinates.size(), n, "imag"));
    auto vertices = points(*vertex_list);
    if (!vertices) return fail("Dataset surfaceVertices must each be three finite numbers.");
    grid.surface_vertices = std::move(*vertices);

    const auto* impedance = data.find("impedance");
    // An impedance that is no object counts as absent, not as an error.
    if (impedance != nullptr && !impedance->is_object()) impedance = nullptr;
    grid.impedance_real = TRY(reference_impedance(impedance, "real", n));
    grid.impedance_imag = TRY(reference_impedance(impedance, "imag", n));
    // Done once both point lists have been read, as the two must move together.
    centre(grid.coordinates, grid.surface_vertices);
    const auto* temperature = data.find("temperature");
    grid.temperature = temperature != nullptr ? *temperature : json::Value();
    return grid;
}

Result<json::Object> job_data_from_dataset(std::string_view dataset_text, const JobDataRange& range) {
    const DatasetGrid grid = TRY(read_dataset_grid(dataset_text));
    const auto indices = pick_frequency_indices(grid.frequencies, range);

    json::Array coordinate_lists;
    for (const auto& p : grid.coordinates) {
        json::Array axes;
        // Each axis value is repeated once per picked frequency: with three frequencies a point
        // (x, y, z) becomes [[x,x,x],[y,y,y],[z,z,z]].
        for (double value : p) axes.emplace_back(numbers_of(std::vector<double>(indices.size(), value)));
        coordinate_lists.emplace_back(std::move(axes));
    }
    // One entry per coordinate, in coordinate order: the real row, then the imaginary row.
    json::Array pressure_lists;
    for (std::size_t r = 0; r < grid.pressures_real.size(); ++r)
        pressure_lists.emplace_back(
            json::Array{picked(grid.pressures_real[r], indices), picked(grid.pressures_imag[r], indices)});
    json::Array vertex_lists;
    for (const auto& p : grid.surface_vertices) vertex_lists.emplace_back(json::Array{p[0], p[1], p[2]});

    json::Object out;
    out["frequencies"] = picked(grid.frequencies, indices);
    out["coordinates"] = std::move(coordinate_lists);
    out["pressures"] = std::move(pressure_lists);
    out["temperature"] = grid.temperature;
    out["surfaceVertices"] = std::move(vertex_lists);
    // Null stands for a reference the dataset does not have, so the key is present either way.
    out["referenceImpedanceReal"] = picked_reference(grid.impedance_real, indices);
    out["referenceImpedanceImag"] = picked_reference(grid.impedance_imag, indices);
    return out;
}

}  // namespace kelmo
