#include "synthetic_job.hpp"

#include <array>
#include <cmath>
#include <numbers>

#include "kelmo/core/json.hpp"
#include "kelmo/core/surface_impedance.hpp"

namespace kelmo::service::testing {

std::string synthetic_job_body(const SyntheticJob& spec) {
    using Complex = std::complex<double>;
    const std::array<double, 3> source{0.9, 0.6, 0.2};
    const double floor_z = -0.15;
    const double temperature = 20.0;
    std::vector<std::array<double, 3>> microphones;
    for (double z : {-0.05, 0.05})
        for (int ix = 0; ix < 4; ++ix)
            for (int iy = 0; iy < 4; ++iy) microphones.push_back({-0.15 + 0.1 * ix, -0.15 + 0.1 * iy, z});
    microphones.resize(static_cast<std::size_t>(spec.microphones));

    const double c = speed_of_sound_m_s(temperature);
    json::Array coordinates, pressures;
    for (const auto& m : microphones) {
        json::Array axes;
        for (double value : m) axes.emplace_back(json::Array(spec.frequencies.size(), json::Value(value)));
        coordinates.emplace_back(std::move(axes));
        json::Array real, imag;
        for (double f : spec.frequencies) {
            const double k = 2.0 * std::numbers::pi * f / c;
            const double h = m[2] - floor_z, hs = source[2] - floor_z;
            const double dx = m[0] - source[0], dy = m[1] - source[1];
            const double r1 = std::sqrt(dx * dx + dy * dy + (h - hs) * (h - hs));
            const double r2 = std::sqrt(dx * dx + dy * dy + (h + hs) * (h + hs));
            const double cos_theta = (h + hs) / r2;
            const Complex r = (spec.zeta * cos_theta - 1.0) / (spec.zeta * cos_theta + 1.0);
            const Complex p = spec.pressure_scale * 0.02 * (std::polar(1.0 / r1, -k * r1) + r * std::polar(1.0 / r2, -k * r2));
            real.emplace_back(p.real());
            imag.emplace_back(p.imag());
        }
        pressures.emplace_back(json::Array{std::move(real), std::move(imag)});
    }
    json::Array vertices;
    for (auto [x, y] : {std::pair{-0.15, -0.15}, {0.15, -0.15}, {0.15, 0.15}, {-0.15, 0.15}})
        vertices.emplace_back(json::Array{x, y, floor_z});

    json::Object body;
    body["jobName"] = spec.job_name;
    body["description"] = "Web beta run for batch.json";
    body["computeServerId"] = json::Value(static_cast<std::int64_t>(spec.compute_server_id));
    body["measurementId"] = nullptr;
    body["epochs"] = spec.epochs;
    body["learningRate"] = 0.01;
    body["freqMin"] = spec.frequencies.front();
    body["freqMax"] = spec.frequencies.back();
    body["frequencies"] = json::Array(spec.frequencies.begin(), spec.frequencies.end());
    body["coordinates"] = std::move(coordinates);
    body["pressures"] = std::move(pressures);
    body["temperature"] = temperature;
    body["surfaceVertices"] = std::move(vertices);
    body["dataFileName"] = "batch.json";
    body["referenceImpedanceReal"] = nullptr;
    body["referenceImpedanceImag"] = nullptr;
    body["maxAttempts"] = 3;
    json::Writer writer(json::Style::Compact);
    writer.value(json::Value(std::move(body)));
    return writer.take();
}

}  // namespace kelmo::service::testing
