#include <gtest/gtest.h>

#include "kelmo/loopback/connection_limits.hpp"

namespace kelmo::loopback {
namespace {

using namespace std::chrono_literals;

// A stall of 10 s and a floor of 64 KiB/s: a transfer is late 10 s after its last byte, or once it has
// fallen behind the floor after its first 10 s, whichever comes first.
TEST(RateDeadline, TheStallOrTheFloorWhicheverComesFirst) {
    const Clock::SteadyTime began{};
    struct Case {
        const char* what;
        std::chrono::milliseconds last_byte;  // after `began`
        std::uint64_t bytes;
        std::chrono::milliseconds deadline;  // after `began`
    };
    const Case cases[] = {
        {"nothing yet", 0ms, 0, 10'000ms},
        {"a steady reader, late only by its stall", 19'000ms, 20 * 65536, 29'000ms},
        {"a trickle that keeps coming falls behind the floor", 15'000ms, 2 * 65536, 12'000ms},
        {"a fast start buys time, but not past the stall", 1'000ms, 100 * 65536, 11'000ms},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rate_deadline(began, began + c.last_byte, c.bytes, 10'000ms, 65536), began + c.deadline)
            << c.what;
}

}  // namespace
}  // namespace kelmo::loopback
