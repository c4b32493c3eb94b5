#include "kelmo/gui/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <optional>

#include "kelmo/core/ascii.hpp"
#include "kelmo/core/debug_text.hpp"
#include "kelmo/core/utf8.hpp"

namespace kelmo::gui {

namespace {

struct Signature {
    std::size_t offset;
    std::string_view magic;
    std::string_view media_type;
};

// Binary signatures of the kinds an interface build can contain.
constexpr std::array kSignatures = {
    Signature{0, "\x89PNG\r\n\x1a\n", "image/png"},
    Signature{0, "\xFF\xD8\xFF", "image/jpeg"},
    Signature{0, "GIF87a", "image/gif"},
    Signature{0, "GIF89a", "image/gif"},
    Signature{8, "WEBP", "image/webp"},
    Signature{0, "BM", "image/bmp"},
    Signature{0, std::string_view("\x00\x00\x01\x00", 4), "image/x-icon"},
    Signature{0, "wOFF", "application/font-woff"},
    Signature{0, "wOF2", "application/font-woff"},
    Signature{0, std::string_view("\x00\x01\x00\x00\x00", 5), "application/font-sfnt"},
    Signature{0, "OTTO", "application/font-sfnt"},
    Signature{0, "%PDF", "application/pdf"},
    Signature{0, std::string_view("\x00\x61\x73\x6d", 4), "application/wasm"},
    Signature{4, "ftyp", "video/mp4"},
};

std::string_view signature_type(std::span<const std::uint8_t> content) {
    for (const auto& sig : kSignatures) {
        if (content.size() < sig.offset + sig.magic.size()) continue;
        if (std::memcmp(content.data() + sig.offset, sig.magic.data(), sig.magic.size()) != 0) continue;
        if (sig.magic == "WEBP" && std::memcmp(content.data(), "RIFF", 4) != 0) continue;
        return sig.media_type;
    }
    return {};
}

std::string_view extension_type(std::string_view name) {
    auto slash = name.rfind('/');
    auto base = slash == std::string_view::npos ? name : name.substr(slash + 1);
    auto dot = base.rfind('.');
    auto ext = dot == std::string_view::npos ? std::string_view{} : base.substr(dot + 1);
    struct Entry {
        std::string_view ext, type;
    };
    static constexpr Entry kTypes[] = {
        {"css", "text/css"},
        {"less", "text/css"},
        {"sass", "text/css"},
        {"styl", "text/css"},
        {"csv", "text/csv"},
        {"html", "text/html"},
        {"ico", "image/vnd.microsoft.icon"},
        {"js", "text/javascript"},
        {"mjs", "text/javascript"},
        {"json", "application/json"},
        {"jsonld", "application/ld+json"},
        {"mp4", "video/mp4"},
        {"rtf", "application/rtf"},
        {"svg", "image/svg+xml"},
        {"txt", "text/plain"},
    };
    for (const auto& e : kTypes)
        if (e.ext == ext) return e.type;
    return "application/octet-stream";
}

std::optional<std::size_t> find_key(AssetTable table, std::string_view key) {
    for (std::size_t i = 0; i < table.size(); ++i)
        if (table[i].key == key) return i;
    return std::nullopt;
}

}  // namespace

std::string percent_decode(std::string_view text) {
    std::string raw;
    raw.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            int h = ascii_hex_value(text[i + 1]), l = ascii_hex_value(text[i + 2]);
            if (h >= 0 && l >= 0) {
                raw.push_back(static_cast<char>(h * 16 + l));
                i += 2;
                continue;
            }
        }
        raw.push_back(text[i]);
    }
    return lossy_utf8(raw);
}

Result<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stream) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (state == nullptr) return fail("brotli decoder could not be created");
    std::vector<std::uint8_t> out(std::max<std::size_t>(stream.size(), 64));
    std::size_t available_in = stream.size();
    const std::uint8_t* next_in = stream.data();
    std::size_t written = 0;
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        if (written == out.size()) out.resize(out.size() * 2);
        std::size_t available_out = out.size() - written;
        std::uint8_t* next_out = out.data() + written;
        result =
            BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
        written = out.size() - available_out;
    }
    BrotliDecoderDestroyInstance(state);
    if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return fail("corrupt brotli stream");
    out.resize(written);
    return out;
}

std::string asset_media_type(std::string_view name, std::span<const std::uint8_t> content) {
    if (!name.ends_with(".svg")) {
        auto by_content = signature_type(content);
        if (!by_content.empty() && by_content != "text/plain") return std::string(by_content);
    }
    return std::string(extension_type(name));
}

bool accepts_encoding(std::string_view accept_encoding, std::string_view coding) {
    // Splits at the first `sep`, giving the part before it and leaving the rest in `text`.
    auto take = [](std::string_view& text, char sep) {
        auto at = text.find(sep);
        auto part = text.substr(0, at);
        text = at == std::string_view::npos ? std::string_view{} : text.substr(at + 1);
        return trim_ascii_space(part);
    };
    bool listed = false, wildcard = false;
    while (!accept_encoding.empty()) {
        std::string_view params = take(accept_encoding, ',');
        auto name = take(params, ';');
        bool refused = false;
        while (!params.empty()) {
            auto param = take(params, ';');
            if (!ascii_istarts_with(param, "q=")) continue;
            auto weight = param.substr(2);
            refused = !weight.empty() && weight.find_first_not_of("0.") == std::string_view::npos;
        }
        if (ascii_iequals(name, coding)) {
            if (refused) return false;
            listed = true;
        } else if (name == "*") {
            wildcard = !refused;
        }
    }
    return listed || wildcard;
}

struct AssetCache::Entry {
    std::once_flag decoded;
    bool ok = false;
    std::vector<std::uint8_t> body;
    std::string media_type;
};

AssetCache::AssetCache(AssetTable table) : table_(table), entries_(std::make_unique<Entry[]>(table.size())) {}

AssetCache::~AssetCache() = default;

Result<AssetCache::Found> AssetCache::find(std::string_view request_path) const {
    std::string_view trimmed = request_path;
    if (trimmed.ends_with('/')) trimmed.remove_suffix(1);
    std::string path = percent_decode(trimmed);
    if (path.starts_with('/')) path.erase(0, 1);
    if (path.empty()) path = "index.html";

    const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html",
                                      "/index.html"};
    for (const auto& key : candidates) {
        auto index = find_key(table_, key);
        if (!index) continue;
        const EmbeddedAsset& asset = table_[*index];
        Entry& entry = entries_[*index];
        std::call_once(entry.decoded, [&] {
            auto body = brotli_decompress(asset.brotli);
            if (!body) return;
            entry.media_type = asset_media_type(asset.key, *body);
            entry.body = std::move(*body);
            entry.ok = true;
        });
        if (!entry.ok) continue;
        return Found{asset.key, entry.media_type, entry.body, asset.brotli};
    }
    return fail("asset not found: " + line_text(path));
}

}  // namespace kelmo::gui
