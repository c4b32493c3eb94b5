#pragma once
// The interface's files embedded in the executable, each one brotli stream, and the lookup through which the
// web view's page scheme and the loopback server answer requests from memory.

#include <cstdint>
#include <memory>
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

// The table, each entry decompressed at most once per run (on its first request) and kept: the window's page
// scheme and the loopback server answer every later request from the kept bytes, or from the stored brotli
// stream for a client that accepts it. Safe to share between threads.
class AssetCache {
  public:
    struct Found {
        std::string_view key;  // the entry that answered
        std::string_view media_type;
        std::span<const std::uint8_t> body;    // decompressed, owned by the cache
        std::span<const std::uint8_t> brotli;  // the entry's stream as embedded
    };

    explicit AssetCache(AssetTable table);
    ~AssetCache();
    AssetCache(const AssetCache&) = delete;
    AssetCache& operator=(const AssetCache&) = delete;

    // Answers one request path (without query): trailing "/" removed, percent-decoded, empty -> "index.html";
    // then the path, the path + ".html", the path + "/index.html" and finally "index.html". Fails with
    // "asset not found: <path>" when all miss; an entry that fails to decompress counts as a miss.
    Result<Found> find(std::string_view request_path) const;

  private:
    struct Entry;
    AssetTable table_;
    std::unique_ptr<Entry[]> entries_;
};

// Whether an Accept-Encoding header value accepts a content coding: the coding (or "*") is listed,
// case-blind, without "q=0".
bool accepts_encoding(std::string_view accept_encoding, std::string_view coding);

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
