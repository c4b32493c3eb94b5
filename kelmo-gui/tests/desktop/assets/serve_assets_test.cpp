// The loopback server sends the embedded interface as it is stored: the brotli stream itself to a browser
// that takes brotli, the decompressed bytes to one that does not, never compressed again.

#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <string>
#include <thread>

#include "kelmo/gui/assets.hpp"
#include "kelmo/gui/headless_shell.hpp"
#include "kelmo/gui/serve.hpp"
#include "serve_fixture.hpp"

namespace kelmo::gui {
namespace {

class ServedAssets : public testing::ServeFixtureBase {
  protected:
    void SetUp() override {
        start([](App&, const CommandCall&, CommandReply) { return false; }, embedded_assets(),
              std::string(32, 'a'));
    }
    httplib::Result get(const std::string& path, const char* accept_encoding) {
        httplib::Client c("127.0.0.1", server->port());
        c.set_read_timeout(30, 0);
        c.set_decompress(false);
        httplib::Headers headers;
        if (accept_encoding != nullptr) headers.emplace("Accept-Encoding", accept_encoding);
        return c.Get(path, headers);
    }
};

TEST_F(ServedAssets, EveryFileGoesOutAsStoredOrDecompressedOnce) {
    AssetCache cache(embedded_assets());
    for (const auto& asset : embedded_assets()) {
        auto expected = cache.find(asset.key);
        ASSERT_TRUE(expected) << asset.key;
        const std::string stored(reinterpret_cast<const char*>(asset.brotli.data()), asset.brotli.size());
        const std::string plain(reinterpret_cast<const char*>(expected->body.data()), expected->body.size());
        struct Case {
            const char* accept_encoding;
            const std::string& body;
            const char* content_encoding;
        };
        const Case cases[] = {
            {"gzip, deflate, br, zstd", stored, "br"},
            {"br", stored, "br"},
            {"gzip, deflate", plain, ""},
            {"br;q=0, gzip", plain, ""},
            {nullptr, plain, ""},
        };
        for (const auto& c : cases) {
            const std::string label =
                std::string(asset.key) + " / " + (c.accept_encoding ? c.accept_encoding : "-");
            auto res = get(std::string(asset.key), c.accept_encoding);
            ASSERT_TRUE(res) << label;
            EXPECT_EQ(res->status, 200) << label;
            EXPECT_EQ(res->get_header_value("Content-Encoding"), c.content_encoding) << label;
            EXPECT_EQ(res->get_header_value("Content-Type"), expected->media_type) << label;
            EXPECT_EQ(res->get_header_value("Vary"), "Accept-Encoding") << label;
            EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"),
                      "http://127.0.0.1:" + std::to_string(server->port()))
                << label;
            EXPECT_TRUE(res->body == c.body) << label << ": " << res->body.size() << " bytes";
        }
    }
}

}  // namespace
}  // namespace kelmo::gui
