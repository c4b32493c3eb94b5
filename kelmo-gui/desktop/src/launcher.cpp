// kelmo-desktop as the user starts it: holds SIGINT and SIGTERM back, then becomes the application
// (lib/kelmo-desktop/kelmo-desktop-app beside this program's bin/, see main.cpp) with the same command line
// and environment.
//
// The application's dynamic loader maps and relocates some sixty libraries before any of its code runs,
// tens of milliseconds on a busy machine; a stop signal that came meanwhile would end the process by the
// signal. Held back, it waits until the application has installed its handlers and lets the two signals
// through, and then ends the run in order. This program is linked statically, so that nothing but the
// kernel's exec comes before the hold.

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "kelmo/build_settings.hpp"

namespace {

constexpr int kFailureStatus = 101;

// The application's path: this program's folder, then ../lib/kelmo-desktop/kelmo-desktop-app.
std::string application_path() {
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return {};
    std::string path(self, static_cast<std::size_t>(length));
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    return path.substr(0, slash) + "/../lib/kelmo-desktop/kelmo-desktop-app";
}

}  // namespace

int main(int, char** argv) {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigprocmask(SIG_BLOCK, &stops, nullptr);
    const std::string application = application_path();
    if (!application.empty()) ::execv(application.c_str(), argv);
    const int failure = errno;
    // Nothing is left to hand a held signal to: it ends this program as it would have without the hold.
    sigprocmask(SIG_UNBLOCK, &stops, nullptr);
    std::fprintf(stderr, "failed to run %.*s: cannot start %s: %s\n",
                 static_cast<int>(kelmo::kProductName.size()), kelmo::kProductName.data(),
                 application.empty() ? "the application" : application.c_str(), std::strerror(failure));
    return kFailureStatus;
}
