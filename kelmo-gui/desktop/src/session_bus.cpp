#include "session_bus.hpp"

#include <gio/gio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string_view>

namespace kelmo::gui {

namespace {

// Finds the session bus the way every library would (the display's bus, started if there is none yet).
std::optional<std::string> find_session_bus() {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (error) g_error_free(error);
    if (address == nullptr) return std::nullopt;
    std::string found = address;
    g_free(address);
    return found;
}

// Whether the bus's accessibility launcher is running: only then is an accessibility bus there, which an
// assistive technology or another program started.
bool accessibility_bus_running(const std::string& address) {
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (bus == nullptr) return false;
    GVariant* answer = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", "org.a11y.Bus"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        nullptr);
    gboolean owned = FALSE;
    if (answer != nullptr) {
        g_variant_get(answer, "(b)", &owned);
        g_variant_unref(answer);
    }
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return owned;
}

}  // namespace

bool environment_names_session_bus(const char* bus_address, const char* runtime_dir) {
    if (bus_address != nullptr && *bus_address != '\0') return true;
    if (runtime_dir == nullptr || *runtime_dir == '\0') return false;
    struct stat socket {};
    const std::string path = std::string(runtime_dir) + "/bus";
    return ::stat(path.c_str(), &socket) == 0 && S_ISSOCK(socket.st_mode);
}

SessionBusSettings session_bus_settings(const std::optional<std::string>& found_address,
                                        bool accessibility_bus_running, bool user_chose_bridge) {
    SessionBusSettings settings;
    settings.bus_address = found_address;
    // No assistive technology can be listening where no accessibility bus runs on the bus just found (or
    // where there is no bus at all), and the bridge would start one, and wait for it, before the first paint.
    // An assistive technology started later on this display finds no window to read; a desktop session has
    // its bus in the environment and never comes here.
    settings.accessibility_bridge_off = !user_chose_bridge && !(found_address && accessibility_bus_running);
    return settings;
}

SessionBusLookup::SessionBusLookup() {
    if (environment_names_session_bus(::getenv("DBUS_SESSION_BUS_ADDRESS"), ::getenv("XDG_RUNTIME_DIR")))
        return;
    lookup_ = std::thread([this] {
        found_.address = find_session_bus();
        found_.accessibility_bus_running = found_.address && accessibility_bus_running(*found_.address);
    });
}

SessionBusLookup::~SessionBusLookup() {
    if (lookup_.joinable()) lookup_.join();
}

void SessionBusLookup::apply() {
    if (!lookup_.joinable()) return;
    lookup_.join();
    const bool user_chose_bridge = ::getenv("NO_AT_BRIDGE") != nullptr ||
                                   ::getenv("AT_SPI_BUS_ADDRESS") != nullptr ||
                                   ::getenv("WEBKIT_A11Y_BUS_ADDRESS") != nullptr;
    const SessionBusSettings settings =
        session_bus_settings(found_.address, found_.accessibility_bus_running, user_chose_bridge);
    if (settings.bus_address) ::setenv("DBUS_SESSION_BUS_ADDRESS", settings.bus_address->c_str(), 1);
    if (settings.accessibility_bridge_off) {
        ::setenv("NO_AT_BRIDGE", "1", 1);  // GTK's bridge
        // Set and empty, WebKit's processes publish nothing and ask for no accessibility bus.
        ::setenv("WEBKIT_A11Y_BUS_ADDRESS", "", 1);
        // What the accessibility library reads before it asks the session bus to start the accessibility
        // bus, which the window then waited for as it loaded the page. No address at all: nothing connects.
        ::setenv("AT_SPI_BUS_ADDRESS", "disabled", 1);
    }
}

}  // namespace kelmo::gui
