/*
 * Computes what a microphone array over a floor would pick up from a point source, and writes it
 * as a result file. measure_room adds up complex pressures for each microphone and frequency and
 * keeps the direct and floor sound apart from the sum with wall and tail, so that a test can
 * compare the two. room_result_file then multiplies the whole field by the spectrum of the played
 * sweep. Microphones and frequencies keep the same order throughout, as the arrays are matched by
 * index.
 */
#include "room_field.hpp"

#include <cmath>
#include <numbers>
#include <random>
#include <utility>

#include "kelmo/core/json.hpp"
#include "kelmo/core/point_source_field.hpp"
#include "kelmo/core/stimulus.hpp"

namespace kelmo::service::testing {
namespace {

using Complex = std::complex<double>;

// The 4 x 4 array at two heights over the floor z = 0.
std::vector<Point> array_points(const std::array<double, 2>& heights) {
    std::vector<Point> out;
    for (double z : heights)
        for (double x : {-0.0375, -0.0125, 0.0125, 0.0375})
            for (double y : {-0.0375, -0.0125, 0.0125, 0.0375}) out.push_back({x, y, z});
    return out;
}

double distance(const Point& a, const Point& b) {
    return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

// A point source's sound from `source`, the output latency later than its travel.
Complex arrival(const Point& source, const Point& mic, double f, double gain) {
    // The amplitude falls with 1/r, and a delay of t seconds turns the phase by -2 pi f t.
    const double r = distance(source, mic);
    return gain / r * std::polar(1.0, -2.0 * std::numbers::pi * f * (r / kRoomSpeed + kRoomLatency));
}

}  // namespace

std::vector<double> capture_grid(double low, double high) {
    const double bin = 24000.0 / 131072.0;
    std::vector<double> f;
    // Moves each 10 Hz step up to the next multiple of the bin width, about 0.1831 Hz: 100 Hz
    // becomes bin 547, about 100.16 Hz. The last value can thus lie slightly above high. The 1e-9
    // keeps a last step that rounding has pushed just past high.
    for (double step = low; step <= high + 1e-9; step += 10.0) f.push_back(std::ceil(step / bin) * bin);
    return f;
}

RoomField measure_room(const Room& room, double low, double high) {
    RoomField out{array_points(room.heights_m), capture_grid(low, high), low, high, {}, {}};
    const Point& source = room.source;
    // The source mirrored in the floor z = 0, used when the floor has no layer.
    const Point image{source[0], source[1], -source[2]};
    const Point centre{0.0, 0.0, 0.5 * (room.heights_m[0] + room.heights_m[1])};
    // The wall's image stands on the far side of the array, 8.4 ms of travel farther than the source.
    const double wall_distance = distance(source, centre) + 8.4e-3 * kRoomSpeed;
    const Point wall{-wall_distance, 0.0, 0.4};
    std::mt19937_64 random(room.seed);
    for (const auto& m : out.mics) {
        // Starting the generator again gives each microphone the same pulses; otherwise it runs on
        // and their tails differ.
        if (room.tail_alike) random.seed(room.seed);
        const double direct_time = kRoomLatency + distance(source, centre) / kRoomSpeed;
        std::vector<std::pair<double, double>> pulses;  // (time, amplitude)
        // One pulse falls at a random place in each 0.5 ms slot up to 1 s. A gain of 0 leaves the
        // list empty.
        for (double t = room.tail_onset; room.tail_gain > 0.0 && t < 1.0; t += 0.5e-3) {
            const double at = t + 0.5e-3 * std::uniform_real_distribution<double>(0.0, 1.0)(random);
            const double sign = (random() & 1) ? 1.0 : -1.0;
            // Pulse times count from the direct sound's arrival at the array's centre. The
            // amplitude falls by a factor of 1000, or 60 dB, in 0.5 s.
            pulses.emplace_back(direct_time + at, sign * room.tail_gain * std::pow(10.0, -3.0 * at / 0.5));
        }
        auto& clean = out.direct_and_floor.emplace_back();
        auto& whole = out.whole.emplace_back();
        for (double f : out.f) {
            Complex p = arrival(source, m, f, 1.0);
            if (room.floor_layer) {
                const double k = 2.0 * std::numbers::pi * f / kRoomSpeed;
                const Complex beta = 1.0 / porous_layer_impedance(*room.floor_layer, f, kRoomSpeed);
                const FieldGeometry at{std::hypot(m[0] - source[0], m[1] - source[1]), m[2], source[2]};
                // The latency is multiplied in here because arrival has put it into the direct
                // sound too; without it the two would not share one time origin.
                p += point_source_reflected_pressure(at, k, beta) *
                     std::polar(1.0, -2.0 * std::numbers::pi * f * kRoomLatency);
            } else {
                p += arrival(image, m, f, room.floor_reflection);
            }
            Complex late;
            if (room.wall) late += arrival(wall, m, f, 0.5);
            for (auto [t, a] : pulses) late += a * std::polar(1.0, -2.0 * std::numbers::pi * f * t);
            clean.push_back(p);
            whole.push_back(p + late);
        }
    }
    return out;
}

std::string room_result_file(const RoomField& field, const std::optional<std::string>& stimulus) {
    const auto sweep = generate_exponential_sweep(0.5, 24000.0, field.low, field.high, 0.0).value();
    json::Array real, imag, coordinates;
    std::vector<Complex> played;
    for (double f : field.f) {
        Complex sum;
        // The sweep's Fourier sum at exactly this frequency, with sample t played at t / 24000 s.
        // It does not depend on the microphone, so it is worked out once per frequency ahead of
        // the loop below.
        for (std::size_t t = 0; t < sweep.size(); ++t)
            sum += sweep[t] * std::polar(1.0, -2.0 * std::numbers::pi * f * static_cast<double>(t) / 24000.0);
        played.push_back(sum);
    }
    for (std::size_t i = 0; i < field.mics.size(); ++i) {
        json::Array re, im;
        for (std::size_t j = 0; j < field.f.size(); ++j) {
            const Complex p = field.whole[i][j] * played[j];
            re.emplace_back(p.real());
            im.emplace_back(p.imag());
        }
        real.emplace_back(std::move(re));
        imag.emplace_back(std::move(im));
        const auto& m = field.mics[i];
        coordinates.emplace_back(json::Array{m[0], m[1], m[2]});
    }
    json::Object measurement{{"profile", "4x4_18mic"},
                             {"frequencyMinHz", field.low},
                             {"frequencyMaxHz", field.high},
                             {"stimulusDurationS", 0.5}};
    // Without a stimulus the member is left out, not written as null.
    if (stimulus) measurement["stimulusType"] = *stimulus;
    json::Object file;
    file["metadata"] = json::Object{{"measurement", std::move(measurement)}};
    file["frequencies"] = json::Array(field.f.begin(), field.f.end());
    file["temperature"] = 290.75;
    file["coordinates"] = std::move(coordinates);
    file["pressures"] = json::Object{{"real", std::move(real)}, {"imag", std::move(imag)}};
    json::Array vertices;
    // The corners go round the square in order, at floor height, and span the same x and y as the
    // microphones.
    for (auto [x, y] : {std::pair{-0.0375, -0.0375}, {0.0375, -0.0375}, {0.0375, 0.0375}, {-0.0375, 0.0375}})
        vertices.emplace_back(json::Array{x, y, 0.0});
    file["surfaceVertices"] = std::move(vertices);
    return json::write_compact(json::Value(std::move(file)));
}

}  // namespace kelmo::service::testing
