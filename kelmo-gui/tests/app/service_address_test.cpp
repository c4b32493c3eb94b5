#include <gtest/gtest.h>

#include <cstdlib>

#include "kelmo/build_settings.hpp"
#include "kelmo/gui/service_address.hpp"
#include "kelmo/gui/updater.hpp"

namespace kelmo::gui {
namespace {

TEST(ServiceAddress, LoopbackHttpAndAnyHttpsAddressAreTakenWithoutPath) {
    const std::tuple<const char*, const char*, const char*, bool> accepted[] = {
        {"http://127.0.0.1:8787", "http://127.0.0.1:8787", "127.0.0.1", false},
        {"http://localhost:8787/", "http://localhost:8787", "localhost", false},
        {"http://[::1]:9000", "http://[::1]:9000", "[::1]", false},
        {"https://staging.kelmo.example", "https://staging.kelmo.example", "staging.kelmo.example", true},
        {"HTTPS://Staging.Kelmo.Example:8443", "https://staging.kelmo.example:8443", "staging.kelmo.example",
         true},
    };
    for (auto [text, url, host, https] : accepted) {
        auto address = parse_service_address(text);
        ASSERT_TRUE(address) << text << ": " << address.error().message();
        EXPECT_EQ(address->url, url) << text;
        EXPECT_EQ(address->host, host) << text;
        EXPECT_EQ(address->https, https) << text;
    }
}

TEST(ServiceAddress, OtherAddressesAreRefusedWithTheirReason) {
    const std::pair<const char*, const char*> refused[] = {
        {"http://kelmo.example", "http beyond this machine"},
        {"http://127.0.0.1.kelmo.example:8787", "http beyond this machine"},
        {"ftp://127.0.0.1", "another scheme"},
        {"http://127.0.0.1:8787/api/v1", "a path or query"},
        {"http://127.0.0.1:8787/?x=1", "a path or query"},
        {"https://user:secret@kelmo.example", "a login"},
        {"127.0.0.1:8787", "relative URL without a base"},
    };
    for (auto [text, why] : refused) {
        auto address = parse_service_address(text);
        ASSERT_FALSE(address) << text;
        EXPECT_NE(address.error().message().find(std::string("(") + why + ")"), std::string::npos)
            << text << ": " << address.error().message();
        EXPECT_TRUE(address.error().message().starts_with("KELMO_SERVICE_URL must be")) << text;
    }
}

// A run pointed at the local service asks that service for updates (it answers that there are none), not
// the build's host, which such a machine may not reach.
TEST(ServiceAddress, TheRunsUpdateFeedIsAtTheNamedService) {
    ::setenv(kServiceUrlVariable, "http://127.0.0.1:8787/", 1);
    ::unsetenv("KELMO_UPDATER_ENDPOINT");
    const std::string feed = updater_settings_from_build().endpoint;
    ::unsetenv(kServiceUrlVariable);
    EXPECT_EQ(feed,
              "http://127.0.0.1:8787/api/v1/desktop/update/check?platform=linux&arch=x86_64&currentVersion="
              "{{current_version}}&channel=beta");
    EXPECT_TRUE(
        updater_settings_from_build().endpoint.starts_with("https://" + std::string(kServiceHost) + "/"));
}

}  // namespace
}  // namespace kelmo::gui
