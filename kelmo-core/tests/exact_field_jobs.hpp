#pragma once
// Analysis jobs whose pressures are the world's: the exact field of a point source above a porous layer,
// from the wavenumber integral (point_source_field.hpp), which the estimate never calls. The geometry is a
// profile's grid at two heights, centred as the job builder centres it, and the frequencies the job
// builder's picks from the result file's 10 Hz grid.

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "kelmo/core/air.hpp"
#include "kelmo/core/estimate/surface_impedance.hpp"
#include "kelmo/core/job_data.hpp"
#include "kelmo/core/point_source_field.hpp"
#include "kelmo/core/porous_absorber.hpp"
#include "kelmo/core/profiles.hpp"

namespace kelmo::testing {

struct ExactFieldSetup {
    const char* profile = "4x4_18mic";
    std::vector<double> heights_m{0.02, 0.05};  // the microphones' heights above the surface
    double distance_m = 0.6;                    // from the array's centre to the source
    double elevation_deg = 60.0;                // the source's elevation seen from the array's centre
    double azimuth_deg = 30.0;
    PorousLayer layer;
    double temperature = 290.75;
    double freq_min = 125.0, freq_max = 4000.0;  // the job's range, picked from 100 Hz .. 5 kHz
    std::optional<std::size_t> frequency_count;  // the job builder's 200 when none is given
};

inline std::vector<double> ten_hertz_grid() {
    std::vector<double> out;
    for (int f = 100; f <= 5000; f += 10) out.push_back(f);
    return out;
}

// The microphones above the surface z = 0, the source, and the job builder's move of the job's coordinates.
struct ExactFieldGeometry {
    std::vector<Point3> microphones;
    Point3 source{};
    GeometryMove move;
    Point3 moved(const Point3& p) const {
        return {move.apply(p[0], 0), move.apply(p[1], 1), move.apply(p[2], 2)};
    }
};

inline ExactFieldGeometry exact_field_geometry(const ExactFieldSetup& setup) {
    const auto profile = measurement_profile(setup.profile).value();
    ExactFieldGeometry out;
    double centre_z = 0.0;
    for (double h : setup.heights_m) centre_z += h / static_cast<double>(setup.heights_m.size());
    const double e = setup.elevation_deg * std::numbers::pi / 180.0;
    const double az = setup.azimuth_deg * std::numbers::pi / 180.0;
    out.source = {setup.distance_m * std::cos(e) * std::cos(az),
                  setup.distance_m * std::cos(e) * std::sin(az), centre_z + setup.distance_m * std::sin(e)};
    for (double h : setup.heights_m)
        for (const auto& [x, y] : profile.mic_positions_m) out.microphones.push_back({x, y, h});
    out.move = job_geometry_move(out.microphones);
    return out;
}

// Where the source stands in the job's coordinates.
inline Point3 exact_field_source(const ExactFieldSetup& setup) {
    const ExactFieldGeometry g = exact_field_geometry(setup);
    return g.moved(g.source);
}

// The job without noise; its pressures are A(f) p, with A turning like a playback delay would.
inline ImpedanceJob exact_field_job(const ExactFieldSetup& setup) {
    const double c = speed_of_sound_m_s(setup.temperature);
    const auto grid = ten_hertz_grid();
    ImpedanceJob job;
    job.temperature = setup.temperature;
    for (std::size_t i :
         pick_frequency_indices(grid, {setup.freq_min, setup.freq_max, setup.frequency_count}))
        job.frequencies.push_back(grid[i]);
    job.report_min_hz = setup.freq_min;
    job.report_max_hz = setup.freq_max;
    const ExactFieldGeometry g = exact_field_geometry(setup);
    const std::vector<Point3> vertices = {
        {0.3, 0.3, 0.0}, {-0.3, 0.3, 0.0}, {-0.3, -0.3, 0.0}, {0.3, -0.3, 0.0}};
    for (const Point3& m : g.microphones) job.microphones.push_back(g.moved(m));
    for (const Point3& v : vertices) job.surface_vertices.push_back(g.moved(v));
    job.pressures.assign(g.microphones.size(), {});
    for (double f : job.frequencies) {
        const double k = 2.0 * std::numbers::pi * f / c;
        const std::complex<double> beta = 1.0 / porous_layer_impedance(setup.layer, f, c);
        const std::complex<double> a =
            std::polar(0.02 * (1.0 + f / 4000.0), -2.0 * std::numbers::pi * f * 0.0123);
        for (std::size_t i = 0; i < g.microphones.size(); ++i) {
            const Point3& m = g.microphones[i];
            const FieldGeometry at{std::hypot(m[0] - g.source[0], m[1] - g.source[1]), m[2], g.source[2]};
            job.pressures[i].push_back(a * point_source_pressure(at, k, beta));
        }
    }
    return job;
}

// The same job with independent complex Gaussian noise on every pressure, `snr_db` below the mean power of
// the frequency's pressures.
inline ImpedanceJob with_noise(ImpedanceJob job, double snr_db, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    for (std::size_t f = 0; f < job.frequencies.size(); ++f) {
        double power = 0.0;
        for (const auto& row : job.pressures)
            power += std::norm(row[f]) / static_cast<double>(job.pressures.size());
        const double sd = std::sqrt(power * std::pow(10.0, -snr_db / 10.0) / 2.0);
        for (auto& row : job.pressures) row[f] += sd * std::complex<double>(normal(rng), normal(rng));
    }
    return job;
}

// The same job with a diffuse disturbance `level_db` below the mean power of each frequency's pressures, as
// the room's tail leaves it: plane waves from directions spread evenly over the sphere, so that two
// microphones a distance d apart see it correlate as sin(kd) / (kd). With `declared`, the job says how large
// it is, as the node does.
inline ImpedanceJob with_diffuse_disturbance(ImpedanceJob job, double level_db, std::uint64_t seed,
                                             bool declared) {
    constexpr int kWaves = 96;
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    const double c = speed_of_sound_m_s(job.temperature);
    job.disturbance.assign(job.frequencies.size(), 0.0);
    for (std::size_t f = 0; f < job.frequencies.size(); ++f) {
        double power = 0.0;
        for (const auto& row : job.pressures)
            power += std::norm(row[f]) / static_cast<double>(job.pressures.size());
        const double rms = std::sqrt(power * std::pow(10.0, -level_db / 10.0));
        const double k = 2.0 * std::numbers::pi * job.frequencies[f] / c;
        for (int n = 0; n < kWaves; ++n) {
            const double z = 2.0 * uniform(rng) - 1.0, azimuth = 2.0 * std::numbers::pi * uniform(rng);
            const double across = std::sqrt(1.0 - z * z);
            const Point3 u{across * std::cos(azimuth), across * std::sin(azimuth), z};
            const std::complex<double> a =
                rms * std::sqrt(0.5 / kWaves) * std::complex<double>(normal(rng), normal(rng));
            for (std::size_t i = 0; i < job.microphones.size(); ++i) {
                const Point3& m = job.microphones[i];
                job.pressures[i][f] += a * std::polar(1.0, -k * (u[0] * m[0] + u[1] * m[1] + u[2] * m[2]));
            }
        }
        if (declared) job.disturbance[f] = rms;
    }
    if (!declared) job.disturbance.clear();
    return job;
}

// The same job with what a window of `window_s` leaves of a room's diffuse tail: reflections at random times
// inside the window, from directions spread evenly over the sphere, `level_db` below the mean power of the
// pressures. Seen over frequency it changes slowly, its values correlated over about 1 / window_s. The job
// declares its level and the window's lowest resolved frequency, as the node does.
inline ImpedanceJob with_windowed_tail(ImpedanceJob job, double level_db, double window_s,
                                       std::uint64_t seed) {
    constexpr int kReflections = 400;
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    const double c = speed_of_sound_m_s(job.temperature);
    double power = 0.0;
    for (const auto& row : job.pressures)
        for (const auto& p : row)
            power += std::norm(p) / static_cast<double>(row.size() * job.pressures.size());
    const double rms = std::sqrt(power * std::pow(10.0, -level_db / 10.0));
    for (int n = 0; n < kReflections; ++n) {
        const double t = window_s * uniform(rng), a = rms * normal(rng) / std::sqrt(double(kReflections));
        const double z = 2.0 * uniform(rng) - 1.0, azimuth = 2.0 * std::numbers::pi * uniform(rng);
        const double across = std::sqrt(1.0 - z * z);
        const Point3 u{across * std::cos(azimuth), across * std::sin(azimuth), z};
        for (std::size_t i = 0; i < job.microphones.size(); ++i) {
            const Point3& m = job.microphones[i];
            const double at = t - (u[0] * m[0] + u[1] * m[1] + u[2] * m[2]) / c;
            for (std::size_t f = 0; f < job.frequencies.size(); ++f)
                job.pressures[i][f] += a * std::polar(1.0, -2.0 * std::numbers::pi * job.frequencies[f] * at);
        }
    }
    job.disturbance.assign(job.frequencies.size(), rms);
    job.lowest_resolved_hz = 2.0 / window_s;
    return job;
}

// The layer's own normal-incidence absorption, averaged over the job's frequencies in each band.
inline std::pair<std::vector<double>, std::vector<double>> true_band_absorption(const ImpedanceJob& job,
                                                                                const PorousLayer& layer) {
    const double c = speed_of_sound_m_s(job.temperature);
    std::vector<double> alpha;
    for (double f : job.frequencies)
        alpha.push_back(normal_incidence_absorption(porous_layer_impedance(layer, f, c)));
    return third_octave_means(job.frequencies, alpha);
}

}  // namespace kelmo::testing
