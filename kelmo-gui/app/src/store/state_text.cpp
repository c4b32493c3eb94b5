#include "store/state_text.hpp"

#include <algorithm>

#include "kelmo/core/json.hpp"

namespace kelmo::gui {
namespace {

// What joins a record to the one before it in a list; the first record follows the list's "[" without the
// comma.
constexpr std::string_view kJoin = ",\n    ";

// A record's pretty form moved two levels in, as inside one of the file's lists, after the join. Line feeds
// in the pretty form only ever separate lines: inside texts they are escaped.
std::string joined_nested_text(const std::string& text) {
    std::string out;
    out.reserve(kJoin.size() + text.size() + text.size() / 8);
    out += kJoin;
    for (char c : text) {
        out += c;
        if (c == '\n') out += "    ";
    }
    return out;
}

// Makes the kept text of the record anew if it is not the one kept.
template <class Record, class Kept>
void refresh_one(const Record& record, Kept& kept) {
    if (kept.text.empty() || !(kept.record == record))
        kept = {record, joined_nested_text(json::write_pretty(record))};
}

// Makes the kept text of every record that changed since the last pieces.
template <class Record, class Kept>
void refresh(const std::vector<Record>& records, std::vector<Kept>& kept) {
    kept.resize(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) refresh_one(records[i], kept[i]);
}

template <class Kept>
void append_list(std::vector<std::string_view>& pieces, std::string_view opening,
                 const std::vector<Kept>& kept) {
    pieces.push_back(opening);
    for (std::size_t i = 0; i < kept.size(); ++i)
        pieces.push_back(std::string_view(kept[i].text).substr(i == 0 ? 1 : 0));
    pieces.push_back(kept.empty() ? "]" : "\n  ]");
}

}  // namespace

void StateTextCache::changed_measurements_at(std::span<const std::size_t> places) {
    told_ = true;
    changed_at_.insert(changed_at_.end(), places.begin(), places.end());
}

const std::vector<std::string_view>& StateTextCache::pieces(const LocalState& state) {
    const auto& measurements = state.local_measurements;
    const bool told =
        told_ && !anywhere_ && measurements.size() == measurements_.size() &&
        std::ranges::all_of(changed_at_, [&](std::size_t at) { return at < measurements.size(); });
    if (told) {
        for (std::size_t at : changed_at_) refresh_one(measurements[at], measurements_[at]);
    } else {
        refresh(measurements, measurements_);
    }
    anywhere_ = told_ = false;
    changed_at_.clear();
    refresh(state.project_snapshots, snapshots_);
    pieces_.clear();
    pieces_.reserve(6 + measurements_.size() + snapshots_.size());
    append_list(pieces_, "{\n  \"localMeasurements\": [", measurements_);
    append_list(pieces_, ",\n  \"projectSnapshots\": [", snapshots_);
    pieces_.push_back("\n}");
    return pieces_;
}

std::string StateTextCache::text(const LocalState& state) {
    const auto& all = pieces(state);
    std::size_t size = 0;
    for (auto piece : all) size += piece.size();
    std::string out;
    out.reserve(size);
    for (auto piece : all) out += piece;
    return out;
}

}  // namespace kelmo::gui
