#pragma once
// The test signal the loudspeaker plays: an exponential sine sweep or band-limited pink noise,
// peak-normalised to exactly 1.0 with faded ends. Generation is deterministic; the noise draws its phases
// from a ChaCha8 keystream with a fixed key.

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "kelmo/core/error.hpp"

namespace kelmo {

// ChaCha with 8 rounds as a keystream generator (the original layout: 64-bit block counter in words 12-13,
// 64-bit nonce in words 14-15). Words of each 64-byte block are handed out in order.
class ChaCha8 {
  public:
    ChaCha8(const std::array<std::uint8_t, 32>& key, std::uint64_t nonce);
    // The pink-noise generator's stream: key = the seed as 8 little-endian bytes, then zeros; nonce 0.
    static ChaCha8 from_seed(std::uint64_t seed);

    std::uint32_t next_u32();
    // The next 8 keystream bytes as a little-endian integer.
    std::uint64_t next_u64();
    // The 64 keystream bytes of block `counter` (independent of the read position).
    std::array<std::uint8_t, 64> block(std::uint64_t counter) const;

  private:
    void refill();
    std::array<std::uint32_t, 16> input_{};
    std::array<std::uint32_t, 16> words_{};
    std::uint64_t counter_ = 0;
    unsigned used_ = 16;
};

// The fixed seed of the pink-noise generator.
inline constexpr std::uint64_t kPinkNoiseSeed = 0;

// How long a stimulus plays, at which rate, over which band; the low boost is the sweep's only.
struct StimulusSettings {
    double duration_s = 0.0;
    double sample_rate_hz = 0.0;
    double fmin_hz = 0.0;
    double fmax_hz = 0.0;
    double low_boost_coeff = 0.0;
};

// "sweep" or "pinknoise" (ASCII letters compared without case, nothing trimmed).
Result<std::vector<double>> generate_measurement_stimulus(std::string_view stimulus_type,
                                                          const StimulusSettings& settings);

// Exponential sine sweep from fmin to fmax with an optional one-pole low boost (0 <= coeff < 1).
Result<std::vector<double>> generate_exponential_sweep(double duration_s, double sample_rate_hz,
                                                       double fmin_hz, double fmax_hz,
                                                       double low_boost_coeff);

// Pink noise (amplitude 1/sqrt(f), random phase) on the bins inside [fmin, fmax].
Result<std::vector<double>> generate_band_limited_pink_noise(double duration_s, double sample_rate_hz,
                                                             double fmin_hz, double fmax_hz);

// Subtracts the mean (summed in index order, starting from -0.0) from every value.
void remove_mean(std::vector<double>& values);

}  // namespace kelmo
