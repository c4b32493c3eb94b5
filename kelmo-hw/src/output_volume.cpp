// The output level: the rules every backend shares, and the choice of backend for this process.

#include "kelmo/hw/output_volume.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "kelmo/core/ascii.hpp"
#include "kelmo/core/clock.hpp"

namespace kelmo::hw {
namespace {

// Matches a "[...]" set at pattern[p] against c; returns the index after the set, or npos when the set is not
// closed (then "[" is an ordinary character).
std::size_t match_set(std::string_view pattern, std::size_t p, char c, bool& matched) {
    std::size_t i = p + 1;
    matched = false;
    bool first = true;
    // A "]" directly after the "[" is a member, not the end: "[]a]" matches "]" or "a".
    while (i < pattern.size() && (pattern[i] != ']' || first)) {
        first = false;
        char lo = ascii_lower(pattern[i]);
        char hi = lo;
        // Three characters form a range unless the "-" stands right before the closing "]":
        // "[a-c]" matches "b", while "[a-]" matches "a" or "-". Both ends are lower-cased, so
        // ranges ignore ASCII case too.
        if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
            hi = ascii_lower(pattern[i + 2]);
            i += 2;
        }
        // The scan goes on after a hit, because the caller needs the position behind the closing
        // bracket.
        if (ascii_lower(c) >= lo && ascii_lower(c) <= hi) matched = true;
        ++i;
    }
    if (i >= pattern.size()) return std::string_view::npos;
    return i + 1;
}

// Matches the rest of the text from `t` against the rest of the pattern from `p`; both must be
// used up together.
bool like_from(std::string_view text, std::size_t t, std::string_view pattern, std::size_t p) {
    while (p < pattern.size()) {
        const char pc = pattern[p];
        if (pc == '*') {
            while (p < pattern.size() && pattern[p] == '*') ++p;
            if (p == pattern.size()) return true;
            // Lets the star absorb ever more characters until the rest fits. For "a*c" on "abc" it
            // first tries the rest at "b", which fails, then at "c", which matches.
            for (std::size_t k = t; k <= text.size(); ++k) {
                if (like_from(text, k, pattern, p)) return true;
            }
            return false;
        }
        if (t >= text.size()) return false;
        if (pc == '?') {
            ++t;
            ++p;
            continue;
        }
        if (pc == '[') {
            bool matched = false;
            const std::size_t next = match_set(pattern, p, text[t], matched);
            if (next != std::string_view::npos) {
                if (!matched) return false;
                ++t;
                p = next;
                continue;
            }
        }
        if (ascii_lower(pc) != ascii_lower(text[t])) return false;
        ++t;
        ++p;
    }
    // Leftover text is a mismatch, so a caller looking for a part of the text must put stars
    // around the pattern.
    return t == text.size();
}

}  // namespace

double volume_scalar(double percent) {
    // Clamping would let NaN through, since its comparisons are all false. Otherwise 62.5 gives
    // 0.625, 150 gives 1.0 and -5 gives 0.0.
    if (std::isnan(percent)) return 0.0;
    return std::clamp(percent / 100.0, 0.0, 1.0);
}

std::string volume_set_line(double percent, std::string_view device_pattern) {
    // fmt rounds a tie to the even neighbour, as the line promises (62.5 gives 62).
    return fmt::format("Set output volume to {:.0f}% for {}", percent, device_pattern);
}

// Cuts the pattern at the first run of whitespace followed by "(": "Speakers (USB Audio)" gives
// "Speakers", while "Speakers(USB)" stays whole. A pattern that starts with " (" gives an empty
// string, which callers must expect.
std::string volume_base_pattern(std::string_view pattern) {
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (!is_ascii_space(pattern[i])) continue;
        std::size_t j = i;
        while (j < pattern.size() && is_ascii_space(pattern[j])) ++j;
        if (j < pattern.size() && pattern[j] == '(')
            return std::string(trim_ascii_space(pattern.substr(0, i)));
        // The loop's increment then continues at `j`, behind the whitespace run just examined.
        i = j - 1;
    }
    return std::string(trim_ascii_space(pattern));
}

bool wildcard_like(std::string_view text, std::string_view pattern) {
    return like_from(text, 0, pattern, 0);
}

// Returns no status: success and failure alike show only as lines added to `log`.
void set_system_volume(double percent, std::string_view device_pattern, std::vector<std::string>& log) {
    SystemCommandRunner runner(real_clock());
    set_pulse_volume(percent, device_pattern, runner, log);
}

}  // namespace kelmo::hw
