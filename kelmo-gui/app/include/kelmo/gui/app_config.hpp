#pragma once
// The application configuration compiled into the executable: identity, the one window, the shell commands
// the page may call, the update feed, and the embedded interface files.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelmo/build_settings.hpp"  // kProductName, kVersion, kApplicationId
#include "kelmo/core/error.hpp"
#include "kelmo/gui/assets.hpp"
#include "kelmo/gui/shell.hpp"

namespace kelmo::gui {

inline constexpr std::string_view kAuthors = "KELMO";

struct WindowConfig {
    std::string label = "main";
    std::string url = "index.html";
    std::string title{kProductName};
    int width = 1220;
    int height = 820;
    int min_width = 960;
    int min_height = 660;
    bool resizable = true;
    bool zoom_hotkeys = false;
    bool devtools = false;
};

struct UpdaterConfig {
    std::string endpoint;  // "{{current_version}}" stands for the running version
    std::string pubkey;    // base64 of a minisign public-key file
};

struct AppConfig {
    std::string product_name{kProductName};
    std::string version{kVersion};
    std::string identifier{kApplicationId};
    std::vector<WindowConfig> windows;
    UpdaterConfig updater;
    RgbaImage default_icon;  // stands on each window from its creation until setup sets the real one
    AssetTable assets;
};

// Builds the configuration around the embedded asset table; fails when the table has no page shell.
Result<AppConfig> build_app_config(AssetTable assets);

// The built-in 16 x 16 window icon (1024 bytes of RGBA).
RgbaImage default_window_icon();

// The update feed address for a service host, and for a service address ("http://127.0.0.1:8787").
std::string update_endpoint(std::string_view service_host);
std::string update_endpoint_at(std::string_view service_url);
// The feed of this run: at the service KELMO_SERVICE_URL names (an unusable one is left to the start-up
// check), else at the build's service host.
std::string run_update_endpoint();

// The per-user roaming application-data folder of the identifier (not created).
Result<std::filesystem::path> app_data_dir_for(std::string_view identifier);

}  // namespace kelmo::gui
