#include "kelmo/gui/app_config.hpp"

#include "kelmo/build_settings.hpp"
#include "kelmo/gui/service_address.hpp"
#include "kelmo/hw/platform_paths.hpp"

namespace kelmo::gui {

namespace {

// The processor this build runs on, as the update feed names installers.
constexpr const char* kBuildArchitecture =
#if defined(__x86_64__)
    "x86_64";
#elif defined(__aarch64__)
    "aarch64";
#elif defined(__i386__)
    "i686";
#elif defined(__arm__)
    "armv7";
#else
    "unknown";
#endif

}  // namespace

std::string update_endpoint_at(std::string_view service_url) {
    // The feed offers the installer of the platform asked for: this is a Linux build.
    return std::string(service_url) +
           "/api/v1/desktop/update/check?platform=linux&arch=" + kBuildArchitecture +
           "&currentVersion={{current_version}}&channel=beta";
}

std::string update_endpoint(std::string_view service_host) {
    return update_endpoint_at("https://" + std::string(service_host));
}

std::string run_update_endpoint() {
    auto setting = service_address_setting();
    return setting && *setting ? update_endpoint_at((*setting)->url) : update_endpoint(kServiceHost);
}

Result<AppConfig> build_app_config(AssetTable assets) {
    bool has_page = false;
    for (const auto& asset : assets) has_page = has_page || asset.key == "/index.html";
    if (!has_page) return fail("the embedded asset table has no /index.html");
    AppConfig config;
    config.windows.push_back(WindowConfig{});
    config.updater = UpdaterConfig{run_update_endpoint(), std::string(kUpdaterPubkey)};
    config.default_icon = default_window_icon();
    config.assets = assets;
    return config;
}

Result<std::filesystem::path> app_data_dir_for(std::string_view identifier) {
    auto roaming = hw::roaming_data_dir();
    if (!roaming)
        return fail("no per-user application-data folder (neither APPDATA, XDG_DATA_HOME nor HOME)");
    return *roaming / std::string(identifier);
}

}  // namespace kelmo::gui
