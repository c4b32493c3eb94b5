#include "kelmo/gui/local_store_records.hpp"

namespace kelmo::gui {

KeptJson::KeptJson() {
    // Records are made empty by the thousand when the state file is read; they all share one empty object.
    static const auto empty = std::make_shared<const json::Value>(json::Object{});
    value_ = empty;
}

}  // namespace kelmo::gui

namespace kelmo::json {

ReadStatus Codec<gui::KeptJson>::read(Reader& reader, gui::KeptJson& out) {
    Value value;
    if (auto read = Codec<Value>::read(reader, value); !read) return read;
    out = gui::KeptJson(std::move(value));
    return {};
}

void Codec<gui::KeptJson>::write(Writer& writer, const gui::KeptJson& value) {
    writer.value(value.value());
}

ReadStatus Codec<gui::RecordTime>::read(Reader& reader, gui::RecordTime& out) {
    std::string text;
    if (auto read = reader.read_string_as(text, "an RFC 3339 date-time string"); !read) return read;
    const auto instant = parse_rfc3339_lenient(text);
    if (!instant) return std::unexpected(reader.error_here(instant.error().message()));
    out.instant = *instant;
    return {};
}

void Codec<gui::RecordTime>::write(Writer& writer, const gui::RecordTime& value) {
    writer.string(format_utc(value.instant));
}

}  // namespace kelmo::json
