// Several bands' passes through one response at once, one band in each lane of the processor's vectors:
// four with AVX2, else two. The recursions of the bands are independent, so their chains of operations
// overlap in time, and each lane computes exactly what the band's own pass computes (kelmo-core builds
// without multiply-add contraction, so the wider instruction set does the same operations). Eight lanes of
// AVX-512 were no faster: the decay curves' stores and masks outweighed the filter's gain.

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>

#include "band_cascade.hpp"
#include "processor_features.hpp"
#include "room_decay.hpp"

namespace kelmo::analysis_detail {

namespace {

// A vector of W doubles and its comparison mask (a dependent vector_size needs a class to carry it).
template <std::size_t W>
struct Lanes {
    typedef double type __attribute__((vector_size(8 * W)));
    typedef long long mask __attribute__((vector_size(8 * W)));
};

// The bands' filters in W lanes over [first, end) of a response: bands[0, count) (count <= W); the lanes past
// count repeat band 0 and are dropped. Its pass begins where the band that needs the most settling samples
// begins; every other lane is cleared where its own pass begins, so that it runs from rest from there, as
// alone. Everything here is inlined into a function compiled for the instruction set whose vectors hold W
// doubles.
template <std::size_t W>
struct LanePass {
    using V = typename Lanes<W>::type;

    Cascade<V> cascade;
    V gain;

    [[gnu::always_inline]] LanePass(const ThirdOctaveBand* bands, std::size_t count,
                                    const std::vector<double>& response, std::size_t end) {
        std::size_t starts[W];
        for (std::size_t l = 0; l < W; ++l) {
            const ThirdOctaveBand& band = bands[l < count ? l : 0];
            starts[l] = pass_start(band, response.size(), end);
            for (std::size_t k = 0; k < 3; ++k) {
                cascade.a1[k][l] = band.sections[k].a1;
                cascade.a2[k][l] = band.sections[k].a2;
                cascade.s1[k][l] = 0.0;
                cascade.s2[k][l] = 0.0;
            }
            gain[l] = band.gain;
        }
        // From the earliest start (latest in the response) down to `end`, stopping at each later lane's own
        // start to clear its state: what that lane ran on before is forgotten.
        std::size_t i = *std::max_element(starts, starts + W);
        while (i > end) {
            std::size_t next = end;
            for (std::size_t l = 0; l < W; ++l)
                if (starts[l] < i && starts[l] > next) next = starts[l];
            for (; i > next;) {
                V x = V{} + response[--i];
                cascade.step(x);
            }
            for (std::size_t l = 0; l < W; ++l)
                if (starts[l] == i)
                    for (std::size_t k = 0; k < 3; ++k) cascade.s1[k][l] = cascade.s2[k][l] = 0.0;
        }
    }

    // The bands' outputs at the next sample back, whose response value is x.
    [[gnu::always_inline]] void step(double x, V& out) {
        out = V{} + x;
        cascade.step(out);
        out *= gain;
    }
};

template <std::size_t W>
[[gnu::always_inline]] inline void filter_lanes_backwards(const ThirdOctaveBand* bands, std::size_t count,
                                                          const std::vector<double>& response,
                                                          std::size_t first, std::size_t end,
                                                          std::vector<double>* const* out) {
    using V = typename Lanes<W>::type;
    end = std::min(end, response.size());
    for (std::size_t l = 0; l < count; ++l) out[l]->resize(end);
    if (first >= end || count == 0) return;
    LanePass<W> pass(bands, count, response, end);
    thread_local std::vector<double> spare;
    spare.resize(end);
    double* to[W];
    for (std::size_t l = 0; l < W; ++l) to[l] = l < count ? out[l]->data() : spare.data();
    for (std::size_t j = end; j-- > first;) {
        V y;
        pass.step(response[j], y);
#pragma GCC unroll 8
        for (std::size_t l = 0; l < W; ++l) to[l][j] = y[l];
    }
}

// band_decay_times on W lanes: the noise is measured on the band outputs of the last samples, kept
// interleaved; then the backward integration runs over them and on through the rest of the pass, one lane a
// band, with band_decay_times' operations, the comparisons as masks.
template <std::size_t W>
[[gnu::always_inline]] inline void decay_lanes(const ThirdOctaveBand* bands, std::size_t count,
                                               const std::vector<double>& response, const DecayRange& range,
                                               std::vector<double>* curves, DecayTimes* out) {
    using V = typename Lanes<W>::type;
    using Mask = typename Lanes<W>::mask;
    for (std::size_t l = 0; l < count; ++l) out[l] = {};
    // The band responses are as long as the part taken of the response, as band_decay_times sees them.
    const std::size_t peak = range.peak;
    const std::size_t end = std::min(range.usable, response.size());
    if (count == 0 || peak >= end) return;
    const std::size_t length = end - peak;
    if (length < range.lengths.shortest) return;
    const std::size_t noise_count = std::min(length, range.lengths.noise);

    LanePass<W> pass(bands, count, response, end);
    // The last noise_count band samples, from the last one back, W to a sample.
    thread_local std::vector<double> tail_block;
    tail_block.resize(noise_count * W);
    for (std::size_t k = 0; k < noise_count; ++k) {
        V y;
        pass.step(response[end - 1 - k], y);
        std::memcpy(tail_block.data() + k * W, &y, sizeof y);
    }
    V noise{};
    std::vector<double> squares(noise_count);
    for (std::size_t l = 0; l < count; ++l) {
        // In sample order, as band_decay_times gathers them.
        for (std::size_t i = 0; i < noise_count; ++i) {
            const double v = tail_block[(noise_count - 1 - i) * W + l];
            squares[i] = v * v;
        }
        noise[l] = band_noise_energy(squares);
    }

    // The lanes' curves interleaved, point j - peak of every lane in one vector: one store a point. Each
    // lane's points in dB then go to its own curve.
    thread_local std::vector<double> curve_block;
    curve_block.resize(length * W);
    V sum{};
    V later = V{} + kNaN;
    double points = 0.0;  // length - j of band_decay_times, counted exactly
    const V smallest = V{} + kSmallestEnergy;
    auto integrate = [&](std::size_t j, const V& v) __attribute__((always_inline)) {
        sum += v * v;
        points += 1.0;
        V e = sum - points * noise;
        e = (e <= 0.0) ? smallest : e;
        const Mask nan_or_below = (e != e) | (e < later);
        e = nan_or_below ? later : e;
        later = e;
        std::memcpy(curve_block.data() + (j - peak) * W, &e, sizeof e);
    };
    for (std::size_t k = 0; k < noise_count; ++k) {
        V v;
        std::memcpy(&v, tail_block.data() + k * W, sizeof v);
        integrate(end - 1 - k, v);
    }
    for (std::size_t j = end - noise_count; j-- > peak;) {
        V v;
        pass.step(response[j], v);
        integrate(j, v);
    }
    for (std::size_t l = 0; l < count; ++l) {
        curves[l].resize(length);
        out[l] = decay_curve_times(
            {.points = curve_block.data() + l, .stride = W, .length = length, .noise = noise[l]},
            range.sample_rate_hz, curves[l].data());
    }
}

[[gnu::target("avx2")]] void filter_lanes4_backwards(const ThirdOctaveBand* bands, std::size_t count,
                                                     const std::vector<double>& response, std::size_t first,
                                                     std::size_t end, std::vector<double>* const* out) {
    filter_lanes_backwards<4>(bands, count, response, first, end, out);
}

[[gnu::target("avx2")]] void decay_lanes4(const ThirdOctaveBand* bands, std::size_t count,
                                          const std::vector<double>& response, const DecayRange& range,
                                          std::vector<double>* curves, DecayTimes* out) {
    decay_lanes<4>(bands, count, response, range, curves, out);
}

// A width the processor has, with room for the bands and their outputs: else a broken invariant.
void check_lanes(std::size_t lanes, std::size_t bands, std::size_t outputs) {
    if (lanes > band_lanes() || (lanes != 2 && lanes != kMaxBandLanes))
        throw std::invalid_argument(fmt::format("{} band lanes on a processor with {}", lanes, band_lanes()));
    if (bands > lanes || outputs < bands)
        throw std::invalid_argument(
            fmt::format("{} bands into {} outputs on {} lanes", bands, outputs, lanes));
}

}  // namespace

std::size_t band_lanes() {
    return processor_has_avx2() ? kMaxBandLanes : 2;
}

void filter_bands_backwards(std::span<const ThirdOctaveBand> bands, const std::vector<double>& response,
                            std::size_t first, std::size_t end, std::span<std::vector<double>> out) {
    filter_bands_backwards(band_lanes(), bands, response, first, end, out);
}

void filter_bands_backwards(std::size_t lanes, std::span<const ThirdOctaveBand> bands,
                            const std::vector<double>& response, std::size_t first, std::size_t end,
                            std::span<std::vector<double>> out) {
    check_lanes(lanes, bands.size(), out.size());
    std::vector<double>* outputs[kMaxBandLanes];
    for (std::size_t l = 0; l < bands.size(); ++l) outputs[l] = &out[l];
    if (lanes == kMaxBandLanes)
        return filter_lanes4_backwards(bands.data(), bands.size(), response, first, end, outputs);
    filter_lanes_backwards<2>(bands.data(), bands.size(), response, first, end, outputs);
}

void band_group_decay_times(std::span<const ThirdOctaveBand> bands, const std::vector<double>& response,
                            const DecayRange& range, std::span<std::vector<double>> curves,
                            std::span<DecayTimes> out) {
    band_group_decay_times(band_lanes(), bands, response, range, curves, out);
}

void band_group_decay_times(std::size_t lanes, std::span<const ThirdOctaveBand> bands,
                            const std::vector<double>& response, const DecayRange& range,
                            std::span<std::vector<double>> curves, std::span<DecayTimes> out) {
    check_lanes(lanes, bands.size(), std::min(curves.size(), out.size()));
    if (lanes == kMaxBandLanes)
        return decay_lanes4(bands.data(), bands.size(), response, range, curves.data(), out.data());
    decay_lanes<2>(bands.data(), bands.size(), response, range, curves.data(), out.data());
}

}  // namespace kelmo::analysis_detail
