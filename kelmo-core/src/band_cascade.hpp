#pragma once
// The band filter's recursion, shared by the one-band passes and the passes of several bands side by side.

#include <cstddef>

#include "room_decay.hpp"

namespace kelmo::analysis_detail {

// The three sections in cascade, transposed direct form II, on one band (T = double) or on several side by
// side (a vector of doubles); the same operations either way, lane by lane.
template <class T>
struct Cascade {
    T a1[3];
    T a2[3];
    T s1[3]{};
    T s2[3]{};

    // The input x becomes the next output; one pass through the samples lets the processor overlap the
    // sections' recursions. (In place, not returned: a vector wider than the baseline's may not cross a
    // call.)
    [[gnu::always_inline]] void step(T& x) {
        const T u = x + s1[0];
        s1[0] = s2[0] - a1[0] * u;
        s2[0] = -x - a2[0] * u;
        const T v = u + s1[1];
        s1[1] = s2[1] - a1[1] * v;
        s2[1] = -u - a2[1] * v;
        const T w = v + s1[2];
        s1[2] = s2[2] - a1[2] * w;
        s2[2] = -v - a2[2] * w;
        x = w;
    }
};

// Where a pass over [first, end) of a response of `size` samples starts: `settle` samples after `end`, or at
// the response's end.
inline std::size_t pass_start(const ThirdOctaveBand& band, std::size_t size, std::size_t end) {
    return size - end > band.settle ? end + band.settle : size;
}

}  // namespace kelmo::analysis_detail
