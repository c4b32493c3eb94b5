// Reading what can be read of a damaged state file: the two lists are walked by their brackets and quotes
// alone, so a file cut short still gives every record before the cut, and a byte that is no UTF-8 spoils no
// more than the record it lies in.

#include <fmt/format.h>

#include "kelmo/core/utf8.hpp"
#include "kelmo/gui/state_file.hpp"

namespace kelmo::gui {
namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// A walk over the text that knows JSON only as far as its structure: strings (of any bytes) and brackets.
class Walk {
  public:
    explicit Walk(std::string_view text) : text_(text) {}

    bool at_end() {
        skip_space();
        return at_ >= text_.size();
    }
    // Takes `c` as the next character after white space.
    bool take(char c) {
        skip_space();
        if (at_ >= text_.size() || text_[at_] != c) return false;
        ++at_;
        return true;
    }
    bool next_is(char c) {
        skip_space();
        return at_ < text_.size() && text_[at_] == c;
    }
    // The text of the next value, whole; none when the text ends first.
    std::optional<std::string_view> value() {
        skip_space();
        const std::size_t start = at_;
        if (at_ >= text_.size()) return std::nullopt;
        const char first = text_[at_];
        if (first == '"') {
            if (!skip_string()) return std::nullopt;
        } else if (first == '{' || first == '[') {
            if (!skip_container()) return std::nullopt;
        } else {
            while (at_ < text_.size() && !is_space(text_[at_]) && text_[at_] != ',' && text_[at_] != '}' &&
                   text_[at_] != ']')
                ++at_;
            // A number or word that reaches the end may be cut short.
            if (at_ >= text_.size()) return std::nullopt;
        }
        return text_.substr(start, at_ - start);
    }

  private:
    void skip_space() {
        while (at_ < text_.size() && is_space(text_[at_])) ++at_;
    }
    // From the opening quote to past the closing one.
    bool skip_string() {
        for (++at_; at_ < text_.size(); ++at_) {
            if (text_[at_] == '\\') {
                ++at_;
            } else if (text_[at_] == '"') {
                ++at_;
                return true;
            }
        }
        return false;
    }
    // From the opening bracket to past the one that closes it.
    bool skip_container() {
        std::size_t depth = 0;
        while (at_ < text_.size()) {
            const char c = text_[at_];
            if (c == '"') {
                if (!skip_string()) return false;
                continue;
            }
            ++at_;
            if (c == '{' || c == '[') ++depth;
            if ((c == '}' || c == ']') && --depth == 0) return true;
        }
        return false;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

// Reads one record's text; a text that is no UTF-8 is read with each broken part replaced by U+FFFD.
template <class Record>
void take_record(std::string_view member, std::size_t index, std::string_view text, std::vector<Record>& into,
                 SalvagedState& salvaged) {
    const bool repaired = !is_valid_utf8(text);
    auto value = repaired ? json::parse(lossy_utf8(text)) : json::parse(text);
    auto record = value ? json::read_value_as<Record>(*value) : fail(std::move(value).error());
    if (!record) {
        salvaged.left_out.push_back(fmt::format("{}[{}]: {}", member, index, record.error().message()));
        return;
    }
    into.push_back(std::move(*record));
    if (repaired) ++salvaged.repaired;
}

// The records of one list, up to where the text breaks off; false when it does.
template <class Record>
bool take_list(Walk& walk, std::string_view member, std::vector<Record>& into, SalvagedState& salvaged) {
    if (!walk.take('[')) return false;
    if (walk.take(']')) return true;
    for (std::size_t index = 0;; ++index) {
        const auto text = walk.value();
        if (!text) return false;
        take_record(member, index, *text, into, salvaged);
        if (walk.take(']')) return true;
        if (!walk.take(',')) return false;
    }
}

}  // namespace

std::optional<SalvagedState> salvage_local_state(std::string_view text) {
    Walk walk(text);
    if (!walk.take('{')) return std::nullopt;
    SalvagedState salvaged;
    salvaged.whole = false;
    bool lists = false;
    if (walk.take('}')) {
        salvaged.whole = walk.at_end();
        return salvaged;
    }
    for (;;) {
        const auto key = walk.value();
        if (!key || !key->starts_with('"') || !walk.take(':')) break;
        bool ok = true;
        if (*key == "\"localMeasurements\"" && walk.next_is('[')) {
            lists = true;
            ok = take_list(walk, "localMeasurements", salvaged.state.local_measurements, salvaged);
        } else if (*key == "\"projectSnapshots\"" && walk.next_is('[')) {
            lists = true;
            ok = take_list(walk, "projectSnapshots", salvaged.state.project_snapshots, salvaged);
        } else {
            ok = walk.value().has_value();
        }
        if (!ok) break;
        if (walk.take('}')) {
            salvaged.whole = walk.at_end();
            break;
        }
        if (!walk.take(',')) break;
    }
    // Another program's file, or one whose lists are no lists: nothing of it is the pool's.
    if (!lists) return std::nullopt;
    return salvaged;
}

}  // namespace kelmo::gui
