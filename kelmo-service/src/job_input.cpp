/*
 * Turns a queued job into the input of the impedance fit and a JSON note on whether the room was
 * kept out. prepare_job reads the measurement file as a dataset grid; when that works,
 * kept_out_of_file divides the stimulus out of each microphone's pressures and hands the responses
 * to keep_room_out. A failure there other than a cancellation falls back to picks made from the
 * same file, and a file that cannot be read falls back to the job body. Whichever path filled the
 * input, apply_settings runs last, so the job record's own settings win.
 */
#include "job_input.hpp"

#include <algorithm>
#include <cmath>
#include <complex>

#include "kelmo/core/job_data.hpp"
#include "room_window.hpp"
#include "stimulus_spectrum.hpp"

namespace kelmo::service {
namespace {

using Complex = std::complex<double>;
using Point = std::array<double, 3>;

double distance(const Point& a, const Point& b) {
    return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

// The largest height of a microphone over the plane of the surface's vertices, and the largest distance
// between two microphones.
ArrayExtent array_extent(const DatasetGrid& grid) {
    ArrayExtent extent;
    const auto& v = grid.surface_vertices;
    // The mean of the vertices serves as a point on the plane; it need not be the polygon's
    // centroid.
    Point centre{}, normal{};
    for (const auto& p : v)
        for (int axis = 0; axis < 3; ++axis) centre[axis] += p[axis] / static_cast<double>(v.size());
    // Newell's normal of the polygon.
    for (std::size_t i = 0; i < v.size(); ++i) {
        const Point& a = v[i];
        // The index wraps so that the last vertex pairs with the first and closes the polygon;
        // without that edge the normal would be wrong.
        const Point& b = v[(i + 1) % v.size()];
        normal[0] += (a[1] - b[1]) * (a[2] + b[2]);
        normal[1] += (a[2] - b[2]) * (a[0] + b[0]);
        normal[2] += (a[0] - b[0]) * (a[1] + b[1]);
    }
    // The length is twice the polygon's area: a unit square in the xy plane gives (0, 0, 2) and
    // length 2. With fewer than three vertices it is zero, and the height falls back to |z|.
    const double length = std::hypot(normal[0], normal[1], normal[2]);
    for (const auto& m : grid.coordinates) {
        // Dividing by the length turns the dot product into metres: over that square at z = 0, a
        // microphone at z = 0.1 gives 0.1 * 2 / 2 = 0.1. The absolute value makes the winding
        // order of the vertices irrelevant.
        const double height = length > 0.0
                                  ? std::abs((m[0] - centre[0]) * normal[0] + (m[1] - centre[1]) * normal[1] +
                                             (m[2] - centre[2]) * normal[2]) /
                                        length
                                  : std::abs(m[2]);
        extent.largest_height_m = std::max(extent.largest_height_m, height);
        for (const auto& other : grid.coordinates)
            extent.aperture_m = std::max(extent.aperture_m, distance(m, other));
    }
    return extent;
}

double temperature_of(const DatasetGrid& grid) {
    // A temperature that is not a number is replaced by the default of ImpedanceJob. The check in
    // prepare_job and the fit input both come through here, so they see the same value.
    const auto* number = grid.temperature.as_number();
    return number != nullptr ? number->as_double() : ImpedanceJob{}.temperature;
}

json::Value not_kept_out(const std::string& reason) {
    return json::Object{{"kept_out", false}, {"reason", reason}};
}

json::Value kept_out(const RoomKeptOut& room) {
    const auto ms = [](double s) { return json::Value(s * 1e3); };
    return json::Object{
        {"kept_out", true},
        {"direct_sound_ms", ms(room.direct_s)},
        {"later_arrival_ms", room.later_arrival_s ? ms(*room.later_arrival_s) : json::Value()},
        {"window_ms", json::Object{{"rise_start", ms(room.window.rise_start_s)},
                                   {"flat_start", ms(room.window.flat_start_s)},
                                   {"flat_end", ms(room.window.flat_end_s)},
                                   {"fall_end", ms(room.window.fall_end_s)}}},
        {"lowest_resolved_hz", room.lowest_resolved_hz},
    };
}

// The fit settings of the job record, where it has them, over those of the lists.
void apply_settings(const Job& job, ImpedanceJob& input) {
    // The clamp comes before the cast so that the value fits an int: 5,000,000,000 becomes
    // 1,000,000,000 and 0 becomes 1.
    if (job.epochs) input.epochs = static_cast<int>(std::clamp<std::int64_t>(*job.epochs, 1, 1'000'000'000));
    if (job.learning_rate) input.learning_rate = *job.learning_rate;
    input.max_attempts = static_cast<int>(job.max_attempts);
    // Unlike epochs and learning rate, the limits are assigned even when the job has none, which
    // clears any the lists brought along.
    input.report_min_hz = job.freq_min;
    input.report_max_hz = job.freq_max;
}

// The file's own picks, as the desktop's job builder would have sent them.
Result<ImpedanceJob> picked_from_file(const Job& job, const std::string& file) {
    const auto data = TRY(job_data_from_dataset(file, {job.freq_min, job.freq_max, std::nullopt}));
    // The picks go through JSON text so that they pass the same reader as a job body.
    return read_impedance_job(json::write_compact(json::Value(data)));
}

// The file's whole grid with the stimulus divided out and the room windowed away.
Result<std::pair<ImpedanceJob, RoomKeptOut>> kept_out_of_file(const DatasetGrid& grid,
                                                              const json::Value& file,
                                                              const std::function<bool()>& stop_requested) {
    const auto stimulus = TRY(played_stimulus_spectrum(file, grid.frequencies));
    double strongest = 0.0;
    // std::norm is the squared magnitude, so this is a power, and the factor 1e-6 below means a
    // thousandth of the peak amplitude.
    for (const Complex& s : stimulus) strongest = std::max(strongest, std::norm(s));
    // Where the stimulus has next to no power the division would only lift noise: 60 dB below its peak, as
    // the sweep deconvolution of the room acoustics does.
    const double floor = 1e-6 * strongest;
    Spectra responses;
    for (std::size_t i = 0; i < grid.coordinates.size(); ++i) {
        auto& response = responses.emplace_back();
        for (std::size_t j = 0; j < grid.frequencies.size(); ++j) {
            const Complex p{grid.pressures_real[i][j], grid.pressures_imag[i][j]};
            // With a peak amplitude of 2 the floor is 4e-6. At the peak the result is almost
            // exactly p / s; where the stimulus is only 0.002, its power equals the floor and the
            // result is half of p / s, so weak bins fade instead of blowing up.
            response.push_back(p * std::conj(stimulus[j]) / (std::norm(stimulus[j]) + floor));
        }
    }
    const double temperature = temperature_of(grid);
    const double speed = TRY(checked_speed_of_sound(temperature));
    RoomKeptOut room =
        TRY(keep_room_out(grid.frequencies, responses, array_extent(grid), speed, stop_requested));
    ImpedanceJob input;
    // Frequencies and pressures both come from the room result, not the grid, so that they stay
    // matched. They are copied because the room is returned as well and kept_out still reads it.
    input.frequencies = room.frequencies;
    input.microphones = grid.coordinates;
    input.surface_vertices = grid.surface_vertices;
    input.pressures = room.pressures;
    input.temperature = temperature;
    input.disturbance = room.disturbance;
    input.direct_arrival_s = room.arrival_s;
    input.lowest_resolved_hz = room.lowest_resolved_hz;
    return std::pair{std::move(input), std::move(room)};
}

}  // namespace

Result<PreparedJob> prepare_job(const Job& job, const JobSources& sources,
                                const std::function<bool()>& stop_requested) {
    PreparedJob prepared;
    const auto grid = sources.measurement_file
                          ? read_dataset_grid(*sources.measurement_file)
                          : Result<DatasetGrid>(std::unexpected(sources.measurement_file.error()));
    if (!grid) {
        // No result file to read: the body's own picks, or nothing.
        const std::string reason =
            sources.measurement_file
                ? "The job's result file could not be read as a measurement result: " + grid.error().message()
                : sources.measurement_file.error().message();
        if (sources.body.empty()) {
            // A job that names no measurement gets the plain message; one that does gets the
            // reason its file was of no use.
            if (!job.measurement_id) return fail("The job carries no data to analyse.");
            return fail(reason);
        }
        prepared.input = TRY(read_impedance_job(sources.body));
        prepared.room = not_kept_out(reason);
    } else {
        // No room can be kept out at a temperature no air has: the job's answer names it.
        TRY(checked_speed_of_sound(temperature_of(*grid)));
        const auto file = TRY(json::parse(*sources.measurement_file));
        auto kept = kept_out_of_file(*grid, file, stop_requested);
        if (kept) {
            prepared.input = std::move(kept->first);
            prepared.room = kept_out(kept->second);
        } else {
            // A cancellation has to leave here; treated like the other failures, it would go on to
            // prepare a fit that nobody wants.
            if (kept.error().kind() == ErrorKind::Cancelled) return std::unexpected(kept.error());
            prepared.input = TRY(picked_from_file(job, *sources.measurement_file));
            prepared.room = not_kept_out(kept.error().message());
        }
    }
    apply_settings(job, prepared.input);
    return prepared;
}

}  // namespace kelmo::service
