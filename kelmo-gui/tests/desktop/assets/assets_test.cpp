#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kelmo/gui/app_config.hpp"
#include "kelmo/gui/assets.hpp"

namespace kelmo::gui {
namespace {

std::vector<std::uint8_t> brotli(std::string_view text) {
    std::size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
    std::vector<std::uint8_t> out(size);
    EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, 22, BROTLI_MODE_GENERIC, text.size(),
                                      reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
    out.resize(size);
    return out;
}

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest of a picture";

// A small table shaped like a real build: page shell, module script, stylesheet, picture, a folder index, an
// entry whose stream is corrupt, a file whose name needs percent-encoding.
struct Fixture {
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> streams;
    std::vector<EmbeddedAsset> table;

    Fixture() {
        add("/index.html", "<!doctype html><title>shell</title>");
        add("/assets/index-Ab12.js", "export const x = 1;");
        add("/assets/index-oCOvD6Rn.css", ":root{--bg:#fff}");
        add("/assets/bluetooth-C4DADOFZ.png", kPng);
        add("/assets/logo.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
        add("/docs/index.html", "<p>docs</p>");
        add("/about.html", "<p>about</p>");
        add("/notes/r\xC3\xA9sum\xC3\xA9 1.txt", "plain notes");
        auto broken = brotli("this stream is cut short");
        broken.resize(broken.size() / 2);
        streams.emplace_back("/assets/broken.js", broken);
        for (const auto& [key, bytes] : streams) table.push_back({key, bytes});
    }
    void add(std::string key, std::string_view text) { streams.emplace_back(std::move(key), brotli(text)); }
};

TEST(AssetLookup, RequestPathsAnswerFromTheirKeyOrFallBackToThePageShell) {
    Fixture f;
    struct Case {
        const char* path;
        const char* key;
        const char* media_type;
    };
    const Case cases[] = {
        {"/", "/index.html", "text/html"},
        {"", "/index.html", "text/html"},
        {"/index.html", "/index.html", "text/html"},
        {"/index.html/", "/index.html", "text/html"},
        {"/password-reset", "/index.html", "text/html"},
        {"/assets/index-Ab12.js", "/assets/index-Ab12.js", "text/javascript"},
        {"/assets/index-oCOvD6Rn.css", "/assets/index-oCOvD6Rn.css", "text/css"},
        {"/assets/bluetooth-C4DADOFZ.png", "/assets/bluetooth-C4DADOFZ.png", "image/png"},
        {"/assets/logo.svg", "/assets/logo.svg", "image/svg+xml"},
        // a script that is not in the table gets the page shell, typed as HTML
        {"/assets/index-Missing.js", "/index.html", "text/html"},
        // ".html" and "/index.html" fallbacks
        {"/about", "/about.html", "text/html"},
        {"/docs", "/docs/index.html", "text/html"},
        {"/docs/", "/docs/index.html", "text/html"},
        // percent-encoding is decoded as UTF-8
        {"/notes/r%C3%A9sum%C3%A9%201.txt", "/notes/r\xC3\xA9sum\xC3\xA9 1.txt", "text/plain"},
        // keys match exactly, case included
        {"/INDEX.HTML", "/index.html", "text/html"},
        // a corrupt stream counts as a miss
        {"/assets/broken.js", "/index.html", "text/html"},
    };
    AssetCache cache(f.table);
    for (const auto& c : cases) {
        auto found = cache.find(c.path);
        ASSERT_TRUE(found) << c.path << ": " << found.error().message();
        EXPECT_EQ(found->key, c.key) << c.path;
        EXPECT_EQ(found->media_type, c.media_type) << c.path;
    }
    auto page = cache.find("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(std::string(page->body.begin(), page->body.end()), "<!doctype html><title>shell</title>");
    EXPECT_TRUE(std::ranges::equal(page->brotli, f.table.front().brotli)) << "the stream as embedded";
}

TEST(AssetLookup, EachEntryIsDecompressedOnceAndKept) {
    Fixture f;
    AssetCache cache(f.table);
    auto first = cache.find("/assets/index-Ab12.js");
    auto again = cache.find("/assets/index-Ab12.js");
    ASSERT_TRUE(first && again);
    EXPECT_EQ(first->body.data(), again->body.data()) << "the second request answers from the kept bytes";
    EXPECT_EQ(std::string(again->body.begin(), again->body.end()), "export const x = 1;");
}

TEST(AcceptEncoding, ACodingIsAcceptedWhenListedWithoutAZeroWeight) {
    const std::pair<const char*, bool> cases[] = {
        {"br", true},
        {"gzip, deflate, br, zstd", true},
        {"gzip;q=1.0, BR;q=0.5", true},
        {" br ; q=1", true},
        {"*", true},
        {"", false},
        {"gzip, deflate", false},
        {"br;q=0", false},
        {"br;q=0.000, gzip", false},
        {"*;q=0", false},
        {"*, br;q=0", false},
        {"brotli", false},
        {"xbr", false},
    };
    for (auto [header, accepted] : cases) EXPECT_EQ(accepts_encoding(header, "br"), accepted) << header;
}

TEST(AssetLookup, AMissWithoutAPageShellNamesThePath) {
    Fixture f;
    std::erase_if(f.table, [](const EmbeddedAsset& a) { return a.key == "/index.html"; });
    auto found = AssetCache(f.table).find("/assets/gone.js");
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().message(), "asset not found: assets/gone.js");
    EXPECT_FALSE(build_app_config(f.table));
}

TEST(AssetMediaType, SignatureFirstThenExtension) {
    const std::pair<const char*, const char*> by_name[] = {
        {"a.css", "text/css"},
        {"a.less", "text/css"},
        {"a.csv", "text/csv"},
        {"a.mjs", "text/javascript"},
        {"a.json", "application/json"},
        {"a.jsonld", "application/ld+json"},
        {"a.ico", "image/vnd.microsoft.icon"},
        {"a.rtf", "application/rtf"},
        {"a.mp4", "video/mp4"},
        {"a.wasm2", "application/octet-stream"},
        {"noext", "application/octet-stream"},
    };
    const std::uint8_t text[] = {'h', 'i'};
    for (auto [name, type] : by_name) EXPECT_EQ(asset_media_type(name, text), type) << name;
    auto png = std::span(reinterpret_cast<const std::uint8_t*>(kPng.data()), kPng.size());
    EXPECT_EQ(asset_media_type("picture.bin", png), "image/png");
    // an SVG is never sniffed
    EXPECT_EQ(asset_media_type("picture.svg", png), "image/svg+xml");
}

TEST(PercentDecode, KeepsBadEscapesAndReplacesInvalidUtf8) {
    const std::pair<const char*, const char*> cases[] = {
        {"a%20b", "a b"},       {"%zz", "%zz"},          {"100%", "100%"},        {"%4", "%4"},
        {"%C3%A9", "\xC3\xA9"}, {"%FF", "\xEF\xBF\xBD"}, {"%C3", "\xEF\xBF\xBD"}, {"%E2%82", "\xEF\xBF\xBD"},
    };
    for (auto [in, out] : cases) EXPECT_EQ(percent_decode(in), out) << in;
}

TEST(EmbeddedAssets, TheBuiltInterfaceHasAPageShellAndTypedModules) {
    AssetTable table = embedded_assets();
    AssetCache cache(table);
    auto page = cache.find("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->key, "/index.html");
    std::string html(page->body.begin(), page->body.end());
    EXPECT_NE(html.find("<title>KELMO Dererirazev Ovazova</title>"), std::string::npos);
    for (const auto& asset : table) {
        auto found = cache.find(asset.key);
        ASSERT_TRUE(found) << asset.key;
        EXPECT_EQ(found->key, asset.key) << "every embedded stream decompresses";
        if (asset.key.ends_with(".js")) {
            EXPECT_EQ(found->media_type, "text/javascript");
        }
    }
}

}  // namespace
}  // namespace kelmo::gui
