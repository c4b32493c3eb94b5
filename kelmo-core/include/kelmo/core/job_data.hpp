#pragma once
// The data members of an analysis job built from a measurement result file, by the rules the desktop's job
// builder follows: the frequencies inside the range spread evenly over at most the target count, the
// geometry centred on the array (and nudged off a centre plane), the pressures sliced to the picked
// frequencies. The local service's node builds the data of a job queued without it from the measurement's
// file; the closed-loop tests build their jobs the same way.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "kelmo/core/error.hpp"
#include "kelmo/core/json.hpp"

namespace kelmo {

// The move a job's geometry gets: the array's bounding box centred on the origin, then 1 mm along an axis on
// which a microphone sits on the centre plane. Every coordinate and vertex is moved alike.
struct GeometryMove {
    std::array<double, 3> shift{};
    std::array<double, 3> nudge{};
    double apply(double value, std::size_t axis) const { return value - shift[axis] + nudge[axis]; }
};
GeometryMove job_geometry_move(const std::vector<std::array<double, 3>>& coordinates);

struct JobDataRange {
    std::optional<double> freq_min;
    std::optional<double> freq_max;
    std::optional<std::size_t> target_count;  // 200 when none is given
};

// The indices of the frequencies to use: those inside the range (all when none is), spread evenly over at
// most the target count, first and last included.
std::vector<std::size_t> pick_frequency_indices(const std::vector<double>& frequencies,
                                                const JobDataRange& range);

// A result file's lists as the job builder reads them, before any frequency is picked: the measurement's
// whole frequency grid, the geometry centred on the array.
struct DatasetGrid {
    std::vector<double> frequencies;
    std::vector<std::array<double, 3>> coordinates;
    std::vector<std::array<double, 3>> surface_vertices;
    std::vector<std::vector<double>> pressures_real, pressures_imag;  // [coordinate][frequency]
    json::Value temperature;                                          // as the file writes it; null without
    // The file's reference impedance, one value per frequency each, when it has one.
    std::optional<std::vector<double>> impedance_real, impedance_imag;
};

// Fails on a file that lacks or misshapes a member with the text the desktop shows for it.
Result<DatasetGrid> read_dataset_grid(std::string_view dataset_text);

// {frequencies, coordinates, pressures, temperature, surfaceVertices, referenceImpedanceReal,
// referenceImpedanceImag} from the text of a result file; a file that lacks or misshapes a member fails
// with the text the desktop shows for it.
Result<json::Object> job_data_from_dataset(std::string_view dataset_text, const JobDataRange& range);

}  // namespace kelmo
