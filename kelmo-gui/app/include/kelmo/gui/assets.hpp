#pragma once
// The interface's files embedded in the executable, each one brotli stream, and the lookup through which the
// web view's page scheme and the loopback server answer requests from memory.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelmo/core/error.hpp"

namespace kelmo::gui {

struct EmbeddedAsset {
    std::string_view key;  // the absolute request path, "/index.html", "/assets/index-....js"
    std::span<const std::uint8_t> brotli;
};

// Read-only, sorted by key (the generator writes it that way; lookup does not rely on it).
using AssetTable = std::span<const EmbeddedAsset>;

// The table built into the executable from the interface's build output.
AssetTable embedded_assets();

struct AssetResponse {
    std::vector<std::uint8_t> body;
    std::string media_type;
    std::string key;  // the entry that answered
};

// Answers one request path (without query): trailing "/" removed, percent-decoded, empty -> "index.html";
// then the path, the path + ".html", the path + "/index.html" and finally "index.html". Fails with
// "asset not found: <path>" when all miss; an entry that fails to decompress counts as a miss.
Result<AssetResponse> lookup_asset(AssetTable table, std::string_view request_path);

// The media type of a file: its content's signature first (except for ".svg"), else its extension.
std::string asset_media_type(std::string_view name, std::span<const std::uint8_t> content);

// Percent-decodes UTF-8 text; invalid escapes stay as they are and invalid UTF-8 becomes U+FFFD.
std::string percent_decode(std::string_view text);

// Decompresses one brotli stream.
Result<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stream);

}  // namespace kelmo::gui

namespace kelmo::gui {

// The 512 x 512 RGBA window icon as PNG bytes, built into the executable beside the asset table.
std::span<const std::uint8_t> embedded_icon_png();

}  // namespace kelmo::gui
