#include "updater/release_version.hpp"

#include <charconv>

#include "kelmo/core/debug_text.hpp"

namespace kelmo::gui {

namespace {

bool is_digits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

bool is_identifier(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
        if (!ok) return false;
    }
    return true;
}

// A numeric identifier: digits without a leading zero ("0" itself is fine).
Result<std::uint64_t> number(std::string_view part, std::string_view what) {
    if (!is_digits(part)) return fail(std::string(what) + " is not a number");
    if (part.size() > 1 && part[0] == '0') return fail(std::string(what) + " has a leading zero");
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (ec != std::errc() || end != part.data() + part.size())
        return fail(std::string(what) + " is too large");
    return value;
}

std::vector<std::string_view> split(std::string_view text, char at) {
    std::vector<std::string_view> parts;
    for (;;) {
        auto next = text.find(at);
        parts.push_back(text.substr(0, next));
        if (next == std::string_view::npos) return parts;
        text.remove_prefix(next + 1);
    }
}

Result<ReleaseVersion> parse(std::string_view text) {
    std::string_view rest = text.substr(0, text.find('+'));
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        for (auto part : split(text.substr(plus + 1), '.'))
            if (!is_identifier(part)) return fail("the build metadata is malformed");
    }
    std::string_view pre;
    if (auto dash = rest.find('-'); dash != std::string_view::npos) {
        pre = rest.substr(dash + 1);
        rest = rest.substr(0, dash);
        if (pre.empty()) return fail("the pre-release is empty");
    }
    auto core = split(rest, '.');
    if (core.size() != 3) return fail("expected MAJOR.MINOR.PATCH");
    ReleaseVersion version;
    version.major = TRY(number(core[0], "the major version"));
    version.minor = TRY(number(core[1], "the minor version"));
    version.patch = TRY(number(core[2], "the patch version"));
    if (!pre.empty()) {
        for (auto part : split(pre, '.')) {
            if (!is_identifier(part)) return fail("the pre-release is malformed");
            if (is_digits(part)) TRY(number(part, "a numeric pre-release identifier"));
            version.pre_release.emplace_back(part);
        }
    }
    return version;
}

template <class T>
int order(const T& a, const T& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Numeric identifiers compare as numbers and rank below alphanumeric ones, which compare in ASCII order.
int compare_identifiers(const std::string& a, const std::string& b) {
    const bool a_number = is_digits(a);
    const bool b_number = is_digits(b);
    if (a_number && b_number) return a.size() != b.size() ? order(a.size(), b.size()) : order(a, b);
    if (a_number != b_number) return a_number ? -1 : 1;
    return order(a, b);
}

}  // namespace

Result<ReleaseVersion> parse_release_version(std::string_view text) {
    auto version = parse(text);
    if (!version) return fail("invalid version " + line_text(text) + ": " + version.error().message());
    return version;
}

int compare_release_versions(const ReleaseVersion& a, const ReleaseVersion& b) {
    if (int c = order(a.major, b.major)) return c;
    if (int c = order(a.minor, b.minor)) return c;
    if (int c = order(a.patch, b.patch)) return c;
    const bool a_release = a.pre_release.empty();
    const bool b_release = b.pre_release.empty();
    if (a_release || b_release) return order(a_release, b_release);
    for (std::size_t i = 0; i < a.pre_release.size() && i < b.pre_release.size(); ++i)
        if (int c = compare_identifiers(a.pre_release[i], b.pre_release[i])) return c;
    return order(a.pre_release.size(), b.pre_release.size());
}

}  // namespace kelmo::gui
