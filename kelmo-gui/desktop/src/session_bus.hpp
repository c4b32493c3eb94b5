#pragma once
// The window's session bus, found once before the toolkit starts. Where the environment names no session
// bus (a display without a desktop session, Xvfb), GLib and libdbus each look for one by running
// `dbus-launch --autolaunch`, every time they are asked, and wait for it: GTK's accessibility bridge, its
// file-transfer portal and WebKit each did so in turn on the window's thread before the first paint, and
// the accessibility bridge then waited for an accessibility bus to be started. The window looks once, on a
// thread of its own while the window module loads, and hands the address to all of them (and to the web
// view's processes) through the environment, so each later lookup is a plain connection to the same bus the
// libraries would have found by themselves; the protected store keeps using that bus's keyring.

#include <optional>
#include <string>
#include <thread>

namespace kelmo::gui {

// Whether the environment already names a session bus: DBUS_SESSION_BUS_ADDRESS set and not empty, or a
// socket at $XDG_RUNTIME_DIR/bus, the user's bus that GLib and libdbus find there without a launch. Either
// argument may be null (unset).
bool environment_names_session_bus(const char* bus_address, const char* runtime_dir);

// What the window puts into its environment before the toolkit starts.
struct SessionBusSettings {
    std::optional<std::string> bus_address;  // for DBUS_SESSION_BUS_ADDRESS
    bool accessibility_bridge_off = false;   // NO_AT_BRIDGE=1
};

// The settings for a start whose environment names no session bus, from what the one lookup found: the
// bus's address (none when no bus could be found or started), whether an accessibility bus is running on it
// (an assistive technology or another program started one), and whether the user chose for the bridge
// already (NO_AT_BRIDGE, AT_SPI_BUS_ADDRESS or WEBKIT_A11Y_BUS_ADDRESS set), which stands.
SessionBusSettings session_bus_settings(const std::optional<std::string>& found_address,
                                        bool accessibility_bus_running, bool user_chose_bridge);

// The one lookup, started on construction when the environment names no session bus, and applied to the
// environment by `apply`, which joins it. Apply before anything reads the environment from another thread.
class SessionBusLookup {
  public:
    SessionBusLookup();
    ~SessionBusLookup();
    SessionBusLookup(const SessionBusLookup&) = delete;
    SessionBusLookup& operator=(const SessionBusLookup&) = delete;

    void apply();

  private:
    struct Found {
        std::optional<std::string> address;
        bool accessibility_bus_running = false;
    };
    Found found_;
    std::thread lookup_;
};

}  // namespace kelmo::gui
