#pragma once
// The dropout check: whether one capture is fit for analysis. The array microphones must carry energy while
// the stimulus plays, must not fall silent for two frames in a row, and the reference channel must carry
// energy in proportion to the array. A pure function of its inputs.

#include <cstdint>
#include <vector>

#include "kelmo/core/error.hpp"

namespace kelmo::hw {

// `capture`: rows of per-channel counts; `stimulus`: the played signal at the capture's rate; `frame_len`
// samples per frame (positive); `array_channels`: the first channels of a row; `reference_channel`: 1-based.
Status validate_capture(const std::vector<std::vector<double>>& capture, const std::vector<double>& stimulus,
                        std::uint64_t frame_len, std::uint64_t array_channels,
                        std::uint64_t reference_channel);

// The median of the values: 0.0 for none, the middle value for an odd count, the mean of the two middle
// values for an even count, after a stable ascending sort (NaN placed last).
double median(std::vector<double> values);

}  // namespace kelmo::hw
