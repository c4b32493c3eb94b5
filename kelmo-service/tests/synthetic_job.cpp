/*
 * Computes the sound pressures of a point source above a reflecting plane and writes them as JSON
 * in two layouts. Both public functions start from `measure`, which has no noise or randomness, so
 * one spec gives the same numbers in a job body and in a result file. The layouts differ in the
 * order of their dimensions and in whether coordinates are repeated for each frequency.
 */
#include "synthetic_job.hpp"

#include <array>
#include <cmath>
#include <numbers>

#include "kelmo/core/air.hpp"
#include "kelmo/core/estimate/surface_impedance.hpp"
#include "kelmo/core/json.hpp"

namespace kelmo::service::testing {

namespace {

using Complex = std::complex<double>;
using Point = std::array<double, 3>;

// Serves both the model and the written surface corners, which have to agree. The microphones at z
// = -0.05 are 0.10 m above the plane, those at 0.05 are 0.20 m above it.
constexpr double kFloorZ = -0.15;
// Sets the speed of sound in the model and is written into both texts, so that a reader derives
// the same wave numbers.
constexpr double kTemperature = 20.0;

struct Measured {
    std::vector<Point> microphones;
    std::vector<std::vector<Complex>> pressures;  // [microphone][frequency]
};

Measured measure(const SyntheticJob& spec) {
    const Point source{0.9, 0.6, 0.2};
    Measured out;
    // Height runs slowest and y fastest: indices 0 to 15 are the lower layer, 16 to 31 the upper,
    // and index 5 is (-0.05, -0.05, -0.05).
    for (double z : {-0.05, 0.05})
        for (int ix = 0; ix < 4; ++ix)
            for (int iy = 0; iy < 4; ++iy) out.microphones.push_back({-0.15 + 0.1 * ix, -0.15 + 0.1 * iy, z});
    // A count of 20 keeps the lower layer and four of the upper. The count must not exceed 32,
    // since resize would fill up with points at the origin.
    out.microphones.resize(static_cast<std::size_t>(spec.microphones));
    const double c = speed_of_sound_m_s(kTemperature);
    for (const auto& m : out.microphones) {
        auto& row = out.pressures.emplace_back();
        for (double f : spec.frequencies) {
            const double k = 2.0 * std::numbers::pi * f / c;
            const double h = m[2] - kFloorZ, hs = source[2] - kFloorZ;
            const double dx = m[0] - source[0], dy = m[1] - source[1];
            // `r1` is the direct path, `r2` the path from the source's mirror image below the
            // plane. For the first microphone h = 0.10 and hs = 0.35, so r1 is about 1.314, r2
            // about 1.367 and cos_theta about 0.329.
            const double r1 = std::sqrt(dx * dx + dy * dy + (h - hs) * (h - hs));
            const double r2 = std::sqrt(dx * dx + dy * dy + (h + hs) * (h + hs));
            const double cos_theta = (h + hs) / r2;
            // Plane-wave reflection factor for an impedance relative to air: it nears 1 for a very
            // hard surface and is 0 where zeta * cos_theta equals 1.
            const Complex r = (spec.zeta * cos_theta - 1.0) / (spec.zeta * cos_theta + 1.0);
            // The phase falls with distance, which fixes the time convention. Flipping its sign
            // would conjugate the waves and so turn round the meaning of the imaginary part of
            // `zeta`.
            row.push_back(spec.pressure_scale * 0.02 *
                          (std::polar(1.0 / r1, -k * r1) + r * std::polar(1.0 / r2, -k * r2)));
        }
    }
    return out;
}

json::Array part_of(const std::vector<Complex>& row, double (*part)(const Complex&)) {
    json::Array out;
    for (const auto& p : row) out.emplace_back(part(p));
    return out;
}
double real_part(const Complex& p) {
    return p.real();
}
double imag_part(const Complex& p) {
    return p.imag();
}

json::Array vertices() {
    json::Array out;
    // The corners go round the square in order, so consecutive ones share an edge. The model
    // itself treats the plane as endless.
    for (auto [x, y] : {std::pair{-0.15, -0.15}, {0.15, -0.15}, {0.15, 0.15}, {-0.15, 0.15}})
        out.emplace_back(json::Array{x, y, kFloorZ});
    return out;
}

std::string text_of(json::Object object) {
    json::Writer writer(json::Style::Compact);
    writer.value(json::Value(std::move(object)));
    return writer.take();
}

}  // namespace

std::string synthetic_job_body(const SyntheticJob& spec) {
    const auto measured = measure(spec);
    json::Array coordinates, pressures;
    for (std::size_t i = 0; i < measured.microphones.size(); ++i) {
        json::Array axes;
        // Each coordinate is repeated for each frequency, giving [microphone][axis][frequency]: 32
        // x 3 x 6 with the defaults. The pressures are [microphone][real or imaginary][frequency].
        for (double value : measured.microphones[i])
            axes.emplace_back(json::Array(spec.frequencies.size(), json::Value(value)));
        coordinates.emplace_back(std::move(axes));
        pressures.emplace_back(json::Array{part_of(measured.pressures[i], real_part),
                                           part_of(measured.pressures[i], imag_part)});
    }
    json::Object body;
    body["jobName"] = spec.job_name;
    body["description"] = "Web beta run for batch.json";
    body["computeServerId"] = json::Value(static_cast<std::int64_t>(spec.compute_server_id));
    body["measurementId"] = nullptr;
    body["epochs"] = spec.epochs;
    body["learningRate"] = 0.01;
    // The first and last entries serve as the limits, so `frequencies` must not be empty and has
    // to be ascending.
    body["freqMin"] = spec.frequencies.front();
    body["freqMax"] = spec.frequencies.back();
    body["frequencies"] = json::Array(spec.frequencies.begin(), spec.frequencies.end());
    body["coordinates"] = std::move(coordinates);
    body["pressures"] = std::move(pressures);
    body["temperature"] = kTemperature;
    body["surfaceVertices"] = vertices();
    body["dataFileName"] = "batch.json";
    body["referenceImpedanceReal"] = nullptr;
    body["referenceImpedanceImag"] = nullptr;
    body["maxAttempts"] = 3;
    return text_of(std::move(body));
}

std::string synthetic_result_file(const SyntheticJob& spec) {
    const auto measured = measure(spec);
    json::Array coordinates, real, imag;
    for (std::size_t i = 0; i < measured.microphones.size(); ++i) {
        const auto& m = measured.microphones[i];
        coordinates.emplace_back(json::Array{m[0], m[1], m[2]});
        // Here the real and imaginary parts are split outermost, each as [microphone][frequency],
        // where the job body splits them within each microphone.
        real.emplace_back(part_of(measured.pressures[i], real_part));
        imag.emplace_back(part_of(measured.pressures[i], imag_part));
    }
    json::Object pressures;
    pressures["real"] = std::move(real);
    pressures["imag"] = std::move(imag);
    json::Object file;
    file["frequencies"] = json::Array(spec.frequencies.begin(), spec.frequencies.end());
    file["coordinates"] = std::move(coordinates);
    file["pressures"] = std::move(pressures);
    file["surfaceVertices"] = vertices();
    file["temperature"] = kTemperature;
    return text_of(std::move(file));
}

}  // namespace kelmo::service::testing
