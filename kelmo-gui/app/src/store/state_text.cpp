#include "store/state_text.hpp"

#include "kelmo/core/json.hpp"

namespace kelmo::gui {
namespace {

// A record's pretty form moved two levels in, as inside one of the file's lists. Line feeds in the pretty
// form only ever separate lines: inside texts they are escaped.
std::string nested_text(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        out += c;
        if (c == '\n') out += "    ";
    }
    return out;
}

template <class Record, class Kept>
void append_list(std::string& out, std::string_view key, const std::vector<Record>& records,
                 std::vector<Kept>& kept) {
    out += "  ";
    out += json::quote(key);
    out += ": [";
    kept.resize(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        const Record& record = records[i];
        if (kept[i].text.empty() || !(kept[i].record == record))
            kept[i] = {record, nested_text(json::write_pretty(record))};
        out += i == 0 ? "\n    " : ",\n    ";
        out += kept[i].text;
    }
    if (!records.empty()) out += "\n  ";
    out += "]";
}

}  // namespace

std::string StateTextCache::text(const LocalState& state) {
    std::string out;
    std::size_t size = 64;
    for (const auto& kept : measurements_) size += kept.text.size() + 6;
    out.reserve(size);
    out += "{\n";
    append_list(out, "localMeasurements", state.localMeasurements, measurements_);
    out += ",\n";
    append_list(out, "projectSnapshots", state.projectSnapshots, snapshots_);
    out += "\n}";
    return out;
}

}  // namespace kelmo::gui
