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

// Makes the kept text of every record that changed since the last text.
template <class Record, class Kept>
void refresh(const std::vector<Record>& records, std::vector<Kept>& kept) {
    kept.resize(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        const Record& record = records[i];
        if (kept[i].text.empty() || !(kept[i].record == record))
            kept[i] = {record, nested_text(json::write_pretty(record))};
    }
}

template <class Kept>
std::size_t list_size(const std::vector<Kept>& kept) {
    std::size_t size = 0;
    for (const auto& one : kept) size += one.text.size() + 6;
    return size;
}

template <class Kept>
void append_list(std::string& out, std::string_view key, const std::vector<Kept>& kept) {
    out += "  ";
    out += json::quote(key);
    out += ": [";
    for (std::size_t i = 0; i < kept.size(); ++i) {
        out += i == 0 ? "\n    " : ",\n    ";
        out += kept[i].text;
    }
    if (!kept.empty()) out += "\n  ";
    out += "]";
}

}  // namespace

const std::string& StateTextCache::text(const LocalState& state) {
    refresh(state.localMeasurements, measurements_);
    refresh(state.projectSnapshots, snapshots_);
    // All the room at once, so that a text of megabytes is never copied as it grows.
    text_.clear();
    text_.reserve(64 + list_size(measurements_) + list_size(snapshots_));
    text_ += "{\n";
    append_list(text_, "localMeasurements", measurements_);
    text_ += ",\n";
    append_list(text_, "projectSnapshots", snapshots_);
    text_ += "\n}";
    return text_;
}

}  // namespace kelmo::gui
