// Fuzz entry for the JSON reader: generic parsing, typed reading of a record, and the round trip of what
// parses.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelmo/core/json.hpp"

namespace fuzz {

enum class Kind { Plain, Fancy };
KELMO_JSON_ENUM(Kind, "Kind", {Kind::Plain, "plain"}, {Kind::Fancy, "fancy"});

struct Inner {
    std::string name;
    std::optional<double> level;
    std::uint64_t count = 0;
};
KELMO_JSON_RECORD(Inner, "Inner", field("name", &Inner::name), field("level", &Inner::level),
                  field("count", &Inner::count));

struct Outer {
    std::optional<std::string> tag;
    std::vector<std::vector<double>> rows;
    std::vector<Inner> items;
    Kind kind = Kind::Plain;
    std::map<std::string, std::int32_t> map;
    kelmo::json::Value extra;
};
KELMO_JSON_RECORD(Outer, "Outer", field("tag", &Outer::tag).omit_when_absent().default_when_short(),
                  field("rows", &Outer::rows), field("items", &Outer::items), field("kind", &Outer::kind),
                  field("map", &Outer::map), field("extra", &Outer::extra));

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace json = kelmo::json;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (auto value = json::parse(text)) {
        // What parses writes out and reads back as the same value, in both layouts.
        for (const auto& written : {json::write_compact(*value), json::write_pretty(*value)}) {
            auto again = json::parse(written);
            if (!again || json::write_compact(*again) != json::write_compact(*value)) std::abort();
        }
        (void)json::read_value_as<fuzz::Outer>(*value);
    }
    if (auto outer = json::read<fuzz::Outer>(text)) {
        const std::string written = json::write_pretty(*outer);
        auto again = json::read<fuzz::Outer>(written);
        if (!again || json::write_pretty(*again) != written) std::abort();
    }
    (void)json::read<std::vector<fuzz::Kind>>(text);
    return 0;
}
