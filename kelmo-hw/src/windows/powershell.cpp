/*
 * Escapes text for the inside of a PowerShell single-quoted string by doubling each straight or
 * curly single quote; the surrounding quotes are left to the caller.
 */
#include "kelmo/hw/windows/powershell.hpp"

namespace kelmo::hw {

std::string powershell_single_quoted(std::string_view text) {
    static constexpr std::string_view kQuotes[] = {"'", "\u2018", "\u2019", "\u201A", "\u201B"};
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        bool doubled = false;
        for (const auto quote : kQuotes) {
            if (text.substr(i).starts_with(quote)) {
                out.append(quote).append(quote);
                // Skips the whole quote, which takes several bytes when curly.
                i += quote.size();
                doubled = true;
                break;
            }
        }
        if (!doubled) out.push_back(text[i++]);
    }
    return out;
}

}  // namespace kelmo::hw
