#include "job_body.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "text_bounds.hpp"

namespace kelmo::service {
namespace {

using Token = json::Reader::Token;

constexpr std::array<std::string_view, 6> kLists{
    "frequencies",           "coordinates", "pressures", "surfaceVertices", "referenceImpedanceReal",
    "referenceImpedanceImag"};
// The members new jobs and the node read as values; any other member is checked as JSON and for its texts,
// and then left, as nothing reads it.
constexpr std::array<std::string_view, 12> kValues{
    "jobName",      "description", "runMode", "measurementId", "computeServerId", "epochs",
    "learningRate", "freqMin",     "freqMax", "dataFileName",  "maxAttempts",     "temperature"};
// What the node reads, in byte order as a generic object writes its members.
constexpr std::array<std::string_view, 10> kData{"coordinates",
                                                 "epochs",
                                                 "frequencies",
                                                 "learningRate",
                                                 "maxAttempts",
                                                 "pressures",
                                                 "referenceImpedanceImag",
                                                 "referenceImpedanceReal",
                                                 "surfaceVertices",
                                                 "temperature"};
static_assert(std::ranges::is_sorted(kData));

bool is_one_of(std::string_view key, const auto& names) {
    return std::ranges::find(names, key) != names.end();
}

std::unexpected<Refusal> body_refusal(std::string_view text, const json::ReadError& error) {
    return refuse(400, "Bad request", body_fault(text, Error(error.text())));
}

// Whether some text in the value may be beyond its bound, named as check_texts names it (by the member it
// stands in). Only such a value is read whole, so that the answer stays check_texts' own: the first fault in
// key order, and a repeated key's last value.
bool may_hold_faulty_text(json::Reader& reader, const std::string& member) {
    auto token = reader.peek();
    if (!token) return true;
    switch (*token) {
        case Token::String: {
            auto text = reader.read_string();
            return !text || !check_text(member, *text, text_kind(member));
        }
        case Token::BeginArray:
            if (!reader.begin_array()) return true;
            for (;;) {
                auto more = reader.has_next_element();
                if (!more) return true;
                if (!*more) break;
                if (may_hold_faulty_text(reader, member)) return true;
            }
            return !reader.end_array();
        case Token::BeginObject:
            if (!reader.begin_object()) return true;
            for (;;) {
                auto key = reader.next_key();
                if (!key) return true;
                if (!*key) break;
                if (may_hold_faulty_text(reader, **key)) return true;
            }
            return !reader.end_object();
        default:
            return !reader.skip_value();
    }
}

bool may_hold_faulty_text(std::string_view value, const std::string& member) {
    // A value without a quote holds no text; a list of numbers is looked at no further.
    if (std::memchr(value.data(), '"', value.size()) == nullptr) return false;
    json::Reader reader(value);
    return may_hold_faulty_text(reader, member);
}

// Every member of an object body, each as the text of its last value; the reader's own faults, positioned in
// the whole body, as the generic reader gives them.
Checked<std::map<std::string, std::string_view, std::less<>>> member_texts(json::Reader& reader,
                                                                           std::string_view text) {
    std::map<std::string, std::string_view, std::less<>> members;
    if (auto opened = reader.begin_object(); !opened) return body_refusal(text, opened.error());
    auto read = [&]() -> json::ReadStatus {
        for (;;) {
            auto key = reader.next_key_view();
            if (!key) return std::unexpected(std::move(key).error());
            if (!*key) return {};
            auto it = members.find(**key);
            if (it == members.end()) it = members.emplace(std::string(**key), std::string_view()).first;
            auto value = reader.skip_value_text();
            if (!value) return std::unexpected(std::move(value).error());
            it->second = *value;
        }
    }();
    if (auto closed = reader.close_object(std::move(read)); !closed)
        return body_refusal(text, closed.error());
    if (auto end = reader.finish(); !end) return body_refusal(text, end.error());
    return members;
}

// A body that is no object: refused as such, unless one of its texts is beyond its bound.
Checked<JobBody> other_body(json::Reader& reader, std::string_view text) {
    auto value = reader.skip_value_text();
    if (!value) return body_refusal(text, value.error());
    if (auto end = reader.finish(); !end) return body_refusal(text, end.error());
    JobBody body;
    if (may_hold_faulty_text(*value, "body")) {
        auto parsed = json::parse(*value);
        if (!parsed) return refuse(400, "Bad request", body_fault(text, parsed.error()));
        body.members = std::move(*parsed);
        TRY(check_texts(body.members));
    }
    return body;
}

// Reads a list, each element by `element` (false when it is refused): the number of elements, or nothing
// when the value is no list or one of its elements is refused.
template <class Element>
std::optional<std::size_t> list_of(json::Reader& reader, Element element) {
    auto token = reader.peek();
    if (!token || *token != Token::BeginArray || !reader.begin_array()) return std::nullopt;
    std::size_t count = 0;
    for (;;) {
        auto more = reader.has_next_element();
        if (!more) return std::nullopt;
        if (!*more) break;
        if (!element()) return std::nullopt;
        ++count;
    }
    if (!reader.end_array()) return std::nullopt;
    return count;
}

bool finite_number(json::Reader& reader) {
    auto token = reader.peek();
    if (!token || *token != Token::Number) return false;
    auto number = reader.read_number();
    return number && std::isfinite(number->as_double());
}

// A list of finite numbers, of exactly `length` elements when one is given.
bool numbers(json::Reader& reader, std::optional<std::size_t> length = std::nullopt) {
    auto count = list_of(reader, [&] { return finite_number(reader); });
    return count && (!length || *count == *length);
}

// A list of `count` lists, each holding one number per frequency.
bool lists_per_position(json::Reader& reader, std::size_t count, std::size_t frequencies) {
    auto lists = list_of(reader, [&] { return numbers(reader, frequencies); });
    return lists && *lists == count;
}

// A list's text, or nothing when it is missing or null. A list that had to be read as a value holds texts, so
// it is no list of numbers: it is given as an empty text, which no check takes.
std::optional<std::string_view> list_text(const JobBody& body, std::string_view key) {
    if (auto it = body.lists.find(key); it != body.lists.end())
        return it->second == "null" ? std::nullopt : std::optional(it->second);
    const auto* value = body.members.find(key);
    if (value == nullptr || value->is_null()) return std::nullopt;
    return std::string_view();
}

void append_number(std::string& out, const json::Number& number) {
    char digits[24];
    switch (number.kind) {
        case json::Number::Kind::U64:
            out.append(digits, std::to_chars(digits, digits + sizeof digits, number.u).ptr);
            return;
        case json::Number::Kind::I64:
            out.append(digits, std::to_chars(digits, digits + sizeof digits, number.i).ptr);
            return;
        case json::Number::Kind::F64:
            json::append_double(out, number.d);
            return;
    }
}

// Appends a list that passed the checks (numbers and lists of them, or null) as the compact writer writes
// that value.
void append_list(json::Reader& reader, std::string& out) {
    auto token = reader.peek();
    if (!token) return;
    switch (*token) {
        case Token::Number:
            if (auto number = reader.read_number()) append_number(out, *number);
            return;
        case Token::BeginArray: {
            if (!reader.begin_array()) return;
            out.push_back('[');
            bool first = true;
            for (auto more = reader.has_next_element(); more && *more; more = reader.has_next_element()) {
                if (!first) out.push_back(',');
                first = false;
                append_list(reader, out);
            }
            out.push_back(']');
            if (!reader.end_array()) return;
            return;
        }
        default:
            if (auto value = reader.read_value()) out += json::write_compact(*value);
            return;
    }
}

}  // namespace

Checked<JobBody> read_job_body(const Request& request) {
    JobBody body;
    if (request.body.empty()) {
        body.members = json::Object{};
        return body;
    }
    const std::string_view text = request.body;
    json::Reader reader(text);
    auto token = reader.peek();
    if (!token) return body_refusal(text, token.error());
    if (*token != Token::BeginObject) return other_body(reader, text);

    json::Object values;
    for (auto& [key, value] : TRY(member_texts(reader, text))) {
        const bool list = is_one_of(key, kLists);
        if (!is_one_of(key, kValues) && !may_hold_faulty_text(value, key)) {
            if (list) body.lists.emplace(key, value);
            continue;
        }
        auto parsed = json::parse(value);
        if (!parsed) return refuse(400, "Bad request", body_fault(text, parsed.error()));
        values.emplace(key, std::move(*parsed));
    }
    body.members = json::Value(std::move(values));
    TRY(check_texts(body.members));
    return body;
}

std::optional<std::string> job_body_refusal(const JobBody& body) {
    if (!body.members.is_object()) return "A job body is required.";
    const auto frequencies = list_text(body, "frequencies");
    if (!frequencies) return std::nullopt;
    json::Reader frequency_reader(*frequencies);
    const auto n = list_of(frequency_reader, [&] { return finite_number(frequency_reader); });
    if (!n || *n == 0) return "frequencies must be a non-empty list of numbers.";

    std::size_t positions = 0;
    if (const auto coordinates = list_text(body, "coordinates")) {
        json::Reader reader(*coordinates);
        const auto count = list_of(reader, [&] { return lists_per_position(reader, 3, *n); });
        if (!count) return "coordinates must hold three lists per position, one number per frequency.";
        positions = *count;
    }
    if (const auto pressures = list_text(body, "pressures")) {
        json::Reader reader(*pressures);
        const auto count = list_of(reader, [&] { return lists_per_position(reader, 2, *n); });
        if (!count || *count != positions)
            return "pressures must hold a real and an imaginary list per position, one number per frequency.";
    }
    if (const auto vertices = list_text(body, "surfaceVertices")) {
        json::Reader reader(*vertices);
        if (!list_of(reader, [&] { return numbers(reader, 3); }))
            return "surfaceVertices must hold three numbers each.";
    }
    for (const char* key : {"referenceImpedanceReal", "referenceImpedanceImag"}) {
        const auto list = list_text(body, key);
        if (!list) continue;
        json::Reader reader(*list);
        if (!numbers(reader, *n)) return std::string(key) + " must hold one number per frequency.";
    }
    return std::nullopt;
}

std::string node_data(const JobBody& body) {
    if (!list_text(body, "frequencies")) return {};
    std::size_t listed = 0;
    for (const auto& [key, text] : body.lists) listed += text.size();
    // The lists' numbers come out about as long as they were sent: room for them at once, rather than a
    // string that doubles past twice their size.
    std::string out;
    out.reserve(listed + 4096);
    out.push_back('{');
    for (const auto key : kData) {
        const auto list = body.lists.find(key);
        const auto* value = list == body.lists.end() ? body.members.find(key) : nullptr;
        if (list == body.lists.end() && value == nullptr) continue;
        if (out.size() > 1) out.push_back(',');
        out += json::quote(key);
        out.push_back(':');
        if (value != nullptr) {
            out += json::write_compact(*value);
            continue;
        }
        json::Reader reader(list->second);
        append_list(reader, out);
    }
    out.push_back('}');
    return out;
}

}  // namespace kelmo::service
