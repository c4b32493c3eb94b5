#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "kelmo/test_support/temp_dir.hpp"
#include "session_bus.hpp"

namespace kelmo::gui {
namespace {

using test_support::TempDir;

// A runtime folder holding `bus` as a listening socket, as the user's bus daemon leaves it.
void make_bus_socket(const std::filesystem::path& folder) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (folder / "bus").string();
    ASSERT_LT(path.size(), sizeof(address.sun_path));
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
}

TEST(SessionBus, TheEnvironmentNamesABusByItsAddressOrTheUsersSocket) {
    TempDir with_socket, with_file, empty;
    make_bus_socket(with_socket.path());
    std::ofstream(with_file.path() / "bus") << "not a socket";
    const std::string socket_dir = with_socket.path().string(), file_dir = with_file.path().string(),
                      empty_dir = empty.path().string();
    struct Case {
        const char* address;
        const char* runtime_dir;
        bool names_bus;
    };
    const Case cases[] = {
        {"unix:path=/run/user/1000/bus", nullptr, true},
        {"unix:path=/run/user/1000/bus", empty_dir.c_str(), true},
        {nullptr, socket_dir.c_str(), true},
        {"", socket_dir.c_str(), true},
        {nullptr, nullptr, false},
        {"", nullptr, false},
        {"", "", false},
        {nullptr, empty_dir.c_str(), false},
        // Only a socket is a bus: a stray file of that name is none.
        {nullptr, file_dir.c_str(), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(environment_names_session_bus(c.address, c.runtime_dir), c.names_bus)
            << (c.address ? c.address : "(unset)") << " / " << (c.runtime_dir ? c.runtime_dir : "(unset)");
}

TEST(SessionBus, TheBridgeGoesOffOnlyWhereNoAccessibilityBusRunsAndTheUserDidNotChoose) {
    const std::optional<std::string> found = "unix:abstract=/tmp/dbus-x,guid=1";
    struct Case {
        std::optional<std::string> address;
        bool accessibility_bus_running;
        bool user_chose_bridge;
        bool bridge_off;
    };
    const Case cases[] = {
        {found, true, false, false},
        {found, false, false, true},
        {found, false, true, false},
        {found, true, true, false},
        // No bus at all: the bridge would only search for one again.
        {std::nullopt, false, false, true},
        {std::nullopt, false, true, false},
    };
    for (const auto& c : cases) {
        const auto settings =
            session_bus_settings(c.address, c.accessibility_bus_running, c.user_chose_bridge);
        EXPECT_EQ(settings.accessibility_bridge_off, c.bridge_off)
            << c.address.value_or("(none)") << " running " << c.accessibility_bus_running << " chosen "
            << c.user_chose_bridge;
        // Whatever was found is what every library gets, so they all reach the same bus and keyring.
        EXPECT_EQ(settings.bus_address, c.address);
    }
}

}  // namespace
}  // namespace kelmo::gui
