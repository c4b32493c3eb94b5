// Which libraries each mode loads: the window's toolkit (GTK 3, WebKitGTK and its JavaScript engine) comes
// only with the window, never with --serve, --invoke or a start that the service address check ends.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "invoke_test_support.hpp"

namespace kelmo::gui {
namespace {

using testing::TempDir;

// The objects the dynamic loader brought in over the process's life, linked and opened later alike, as its
// trace names them ("file=libgtk-3.so.0 [0];  needed by ...").
std::vector<std::string> loaded_objects(const std::string& trace) {
    std::vector<std::string> objects;
    for (std::size_t at = trace.find("file="); at != std::string::npos; at = trace.find("file=", at + 1)) {
        const auto end = trace.find(" [", at);
        if (end == std::string::npos) break;
        objects.push_back(std::filesystem::path(trace.substr(at + 5, end - at - 5)).filename().string());
    }
    return objects;
}

bool is_window_toolkit(const std::string& object) {
    for (const char* name :
         {"libgtk-3.so", "libgdk-3.so", "libwebkit2gtk-4.1.so", "libjavascriptcoregtk-4.1.so"})
        if (object.starts_with(name)) return true;
    return false;
}

// What one run loaded, read back from the loader's trace in `home`.
std::vector<std::string> traced_objects(const TempDir& home, pid_t pid) {
    return loaded_objects(testing::read_text(home / ("loader." + std::to_string(pid))));
}

std::vector<std::string> tracing(const TempDir& home, std::vector<std::string> changes = {}) {
    changes.push_back("LD_DEBUG=files");
    changes.push_back("LD_DEBUG_OUTPUT=" + (home / "loader").string());
    return changes;
}

int wait_for(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -2;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ModeLibraries, OnlyTheWindowLoadsTheWindowToolkit) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::string> env;
        int status;
        bool toolkit;
    };
    const bool with_window =
        std::filesystem::exists(std::string(KELMO_BINARY_DIR) + "/lib/kelmo-desktop/kelmo-desktop-window.so");
    std::vector<Case> cases = {
        {"--invoke", {"--invoke", "engine_status"}, {}, 0, false},
        // docs/service.md: an address neither https nor http on loopback stops the start with a message.
        {"a wrong service address", {}, {"KELMO_SERVICE_URL=http://example.com"}, 101, false},
    };
    // The other side of the same check: the window does load it, and fails only then, without a display.
    if (with_window)
        cases.push_back({"the window without a display", {}, {"DISPLAY=", "WAYLAND_DISPLAY="}, 101, true});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir home;
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        const pid_t pid = testing::start_desktop(home, c.args, null, null, tracing(home, c.env));
        ::close(null);
        ASSERT_GT(pid, 0);
        EXPECT_EQ(wait_for(pid), c.status);
        const auto objects = traced_objects(home, pid);
        ASSERT_FALSE(objects.empty()) << "no loader trace";
        EXPECT_EQ(std::any_of(objects.begin(), objects.end(), is_window_toolkit), c.toolkit)
            << ::testing::PrintToString(objects);
    }
}

TEST(ModeLibraries, ServeNeverLoadsTheWindowToolkit) {
    TempDir home;
    testing::ServeProcess serve(home, tracing(home));
    ASSERT_TRUE(serve.started());
    // A page's first calls: its address check and a command.
    EXPECT_EQ(serve.call("service_address", "{}").first, 200);
    EXPECT_EQ(serve.call("engine_status", "{}").first, 200);
    const pid_t pid = serve.release();
    ::kill(pid, SIGTERM);
    EXPECT_EQ(wait_for(pid), 0);
    const auto objects = traced_objects(home, pid);
    ASSERT_FALSE(objects.empty()) << "no loader trace";
    EXPECT_FALSE(std::any_of(objects.begin(), objects.end(), is_window_toolkit))
        << ::testing::PrintToString(objects);
}

}  // namespace
}  // namespace kelmo::gui
