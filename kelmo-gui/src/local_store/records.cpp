#include "kelmo/gui/local_store_records.hpp"

namespace kelmo::json {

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
