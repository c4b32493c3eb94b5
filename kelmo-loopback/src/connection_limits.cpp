/*
 * Gives the moment a transfer counts as too slow, from its start, last byte and size so far.
 */
#include "kelmo/loopback/connection_limits.hpp"

#include <algorithm>

namespace kelmo::loopback {

Clock::SteadyTime rate_deadline(Clock::SteadyTime began, Clock::SteadyTime last_byte, std::uint64_t bytes,
                                std::chrono::milliseconds stall, std::size_t floor) {
    const auto earned = std::chrono::duration_cast<Clock::SteadyTime::duration>(std::chrono::duration<double>(
        static_cast<double>(bytes) / static_cast<double>(std::max<std::size_t>(floor, 1))));
    // With a stall of 10 s and a floor of 1000, 5000 bytes allow until began + 15 s, or last_byte
    // + 10 s if sooner.
    return std::min(last_byte + stall, began + stall + earned);
}

}  // namespace kelmo::loopback
