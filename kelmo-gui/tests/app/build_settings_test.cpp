// The service host is one build setting: the update feed, the updater and the proxy's host rule all read it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "kelmo/build_settings.hpp"
#include "kelmo/gui/api_proxy.hpp"
#include "kelmo/gui/app_config.hpp"
#include "kelmo/gui/assets.hpp"
#include "kelmo/gui/updater.hpp"

namespace kelmo::gui {
namespace {

TEST(BuildSettings, EveryNativeUserOfTheServiceHostReadsTheOneSetting) {
    const std::string host(kServiceHost);
    // A Linux client asks for the installer of its own platform and processor.
#if defined(__x86_64__)
    const std::string arch = "x86_64";
#elif defined(__aarch64__)
    const std::string arch = "aarch64";
#else
    const std::string arch = "unknown";
#endif
    const std::string feed = "https://" + host + "/api/v1/desktop/update/check?platform=linux&arch=" + arch +
                             "&currentVersion={{current_version}}&channel=beta";
    static const EmbeddedAsset page{"/index.html", {}};
    auto config = build_app_config(AssetTable(&page, 1));
    ASSERT_TRUE(config) << config.error().message();
    EXPECT_EQ(config->updater.endpoint, feed);
    EXPECT_EQ(config->updater.pubkey, kUpdaterPubkey);

    ::unsetenv("KELMO_UPDATER_ENDPOINT");
    ::unsetenv("KELMO_UPDATER_PUBKEY");
    UpdaterSettings updater = updater_settings_from_build();
    EXPECT_EQ(updater.endpoint, feed);
    EXPECT_EQ(updater.pubkey_base64, kUpdaterPubkey);

    EXPECT_EQ(service_host(), kServiceHost);
    EXPECT_EQ(HttpClientOptions{}.service_host, host);
    EXPECT_TRUE(validate_api_url("https://" + host + "/api/v1/users/me", HttpClientOptions{}.service_host));
    EXPECT_FALSE(
        validate_api_url("https://other." + host + "/api/v1/users/me", HttpClientOptions{}.service_host));
}

}  // namespace
}  // namespace kelmo::gui
