// kelmo-desktop: the desktop application.
//
//   kelmo-desktop                                     the window (GTK + WebKitGTK, a module of its own)
//   kelmo-desktop --serve [port]                      the same interface for a browser on 127.0.0.1
//   kelmo-desktop --invoke <command> [<json>] [--events]   one command without a window

#include <pthread.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kelmo/core/fft_utils.hpp"
#include "kelmo/core/json.hpp"
#include "kelmo/gui/app_config.hpp"
#include "kelmo/gui/app_wiring.hpp"
#include "kelmo/gui/async_runtime.hpp"
#include "kelmo/gui/headless_shell.hpp"
#include "kelmo/gui/serve.hpp"
#include "kelmo/gui/service_address.hpp"
#include "kelmo/gui/stop_signals.hpp"
#include "kelmo/gui/window_module.hpp"
#include "kelmo/hw/platform_paths.hpp"
#include "kelmo/hw/thread_name.hpp"

namespace {

using namespace kelmo::gui;
using kelmo::kProductName;
namespace hw = kelmo::hw;

constexpr int kFailureStatus = 101;
constexpr std::size_t kContextStack = 8 * 1024 * 1024;

struct Options {
    enum class Mode { Window, Serve, Invoke } mode = Mode::Window;
    int port = 0;
    std::string command;
    std::string args_json = "{}";
    bool events = false;
};

void usage() {
    std::cerr << "usage: kelmo-desktop [--serve [port]] [--invoke <command> [<json-args>] [--events]]\n";
}

std::optional<Options> parse_options(const std::vector<std::string>& args) {
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--serve") {
            options.mode = Options::Mode::Serve;
            if (i + 1 < args.size() && !args[i + 1].starts_with("--")) {
                const std::string& text = args[++i];
                if (text.empty() || text.size() > 5 ||
                    text.find_first_not_of("0123456789") != std::string::npos)
                    return std::nullopt;
                options.port = std::stoi(text);
                if (options.port > 65535) return std::nullopt;
            }
        } else if (arg == "--invoke") {
            if (i + 1 >= args.size()) return std::nullopt;
            options.mode = Options::Mode::Invoke;
            options.command = args[++i];
            if (i + 1 < args.size() && !args[i + 1].starts_with("--")) options.args_json = args[++i];
        } else if (arg == "--events") {
            options.events = true;
        } else {
            return std::nullopt;
        }
    }
    return options;
}

// The analysis's transforms are planned by timing them once per size on this machine, and the plans are kept
// in the application's folder of the user's cache folder for every later run. Without that folder they are
// planned by FFTW's rules: slower, nothing else lost.
void keep_measured_fft_plans() {
    const auto cache = hw::user_cache_dir();
    if (!cache) return;
    const auto folder = *cache / kelmo::kDataFolderName;
    if (!hw::ensure_private_dir(folder)) return;
    kelmo::use_measured_fft_plans(folder / "fftw-wisdom");
}

// The application configuration is built on a thread of its own with an 8 MiB stack.
AppConfig build_context() {
    struct Job {
        kelmo::Result<AppConfig> result = kelmo::fail("not run");
    } job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextStack);
    pthread_t thread;
    int rc = pthread_create(
        &thread, &attr,
        [](void* arg) -> void* {
            hw::name_this_thread_or_report("kelmo-app-ctx");
            auto* job = static_cast<Job*>(arg);
            try {
                job->result = build_app_config(embedded_assets());
            } catch (const std::exception& e) {
                job->result = kelmo::fail(e.what());
            }
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
        std::exit(kFailureStatus);
    }
    pthread_join(thread, nullptr);
    if (!job.result) {
        std::fprintf(stderr, "the generated application context failed during its creation: %s\n",
                     job.result.error().message().c_str());
        std::exit(kFailureStatus);
    }
    return std::move(*job.result);
}

// Before a shell exists nothing runs but this thread: leaving at once is safe.
[[noreturn]] void fail_run(const std::string& why) {
    std::fprintf(stderr, "failed to run %s: %s\n", std::string(kProductName).c_str(), why.c_str());
    std::exit(kFailureStatus);
}

// Once a shell runs, its threads are stopped first: the failure is reported and `main` returns.
int run_failed(const std::string& why) {
    std::fprintf(stderr, "failed to run %s: %s\n", std::string(kProductName).c_str(), why.c_str());
    return kFailureStatus;
}

bool run_setup(App& app) {
    if (auto status = app.definition().setup(app); !status) {
        std::fprintf(stderr, "setup failed: %s\n", status.error().message().c_str());
        return false;
    }
    return true;
}

// A shell without a window, the App on it and the watch that ends its loop on SIGINT or SIGTERM. Whatever
// way a mode leaves, the work that setup and the commands started ends before any of it is destroyed.
class HeadlessRun {
  public:
    HeadlessRun(const AppConfig& config, const AppDefinition& definition)
        : app(shell, definition, app_data_dir_for(config.identifier)) {
        signals_.emplace([this] { shell.quit(); });
    }
    ~HeadlessRun() { shut_down(); }
    HeadlessRun(const HeadlessRun&) = delete;
    HeadlessRun& operator=(const HeadlessRun&) = delete;

    void shut_down() {
        if (down_) return;
        down_ = true;
        signals_.reset();
        shut_down_app(app);
    }

    HeadlessShell shell;
    App app;

  private:
    std::optional<StopSignalWatch> signals_;
    bool down_ = false;
};

// docs/desktop.md: a stop ends the window and --serve with 0, an --invoke before its answer with 1.
int stopped_status(const Options& options) {
    return options.mode == Options::Mode::Invoke ? 1 : 0;
}

int serve(const AppConfig& config, const AppDefinition& definition, int port) {
    HeadlessRun run(config, definition);
    if (!run_setup(run.app)) return kFailureStatus;
    // Stopped during the setup: the server need not start only to stop again.
    if (run.shell.quitting()) return 0;
    auto token = random_token();
    if (!token) return run_failed(token.error().message());
    BridgeServer server(run.app, run.shell, config.assets, *token);
    if (auto started = server.start(port); !started) return run_failed(started.error().message());
    std::cout << "serving " << server.address() << std::endl;
    run.shell.run();
    // No request reaches the commands once the server has stopped; then the rest ends in order.
    server.stop();
    run.shut_down();
    return 0;
}

int invoke_once(const AppConfig& config, const AppDefinition& definition, const Options& options) {
    HeadlessRun run(config, definition);
    if (!run_setup(run.app)) return kFailureStatus;
    if (run.shell.quitting()) return stopped_status(options);
    if (options.events) {
        run.shell.subscribe([](const std::string& event, const std::string& payload) {
            std::cerr << "{\"event\":" << kelmo::json::quote(event) << ",\"payload\":" << payload << "}"
                      << std::endl;
        });
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<CommandOutcome> outcome;
    bool abandoned = false;
    bool finished = false;  // the loop ended with the answer in, not by a stop signal
    int status = 1;
    // The answer is printed once the work the command started (a warm-up, say) has ended too, so that its
    // events come first; waiting for that work must not hold up the loop that delivers them.
    std::thread waiter([&] {
        hw::name_this_thread_or_report("kelmo-invoke");
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return outcome.has_value() || abandoned; });
            if (abandoned) return;
        }
        command_runtime().wait_idle();
        run.shell.post([&] {
            finished = true;
            run.shell.quit();
        });
    });
    CommandCall call{options.command, options.args_json};
    call.origin = main_window_origin();
    run.shell.post([&] {
        route_invoke(run.app, call, [&](CommandOutcome answer) {
            {
                std::lock_guard lock(mutex);
                outcome = std::move(answer);
            }
            changed.notify_one();
        });
    });
    run.shell.run();
    // Stopped by a signal before the answer was printed, the command's work is cancelled rather than
    // waited for; the waiter then has nothing left to wait on.
    {
        std::lock_guard lock(mutex);
        abandoned = true;
    }
    changed.notify_one();
    run.shut_down();
    waiter.join();
    // Printed once every thread of the run has stopped, so that the answer (or the error) is the last line:
    // a background thread's diagnostic (the device watcher's, say) never lands after it.
    if (finished) {
        if (*outcome) {
            std::cout << **outcome << std::endl;
            status = 0;
        } else {
            std::cerr << outcome->error() << std::endl;
        }
    }
    return status;
}

// Run by the dynamic loader before the initialisers of any library: a stop signal that comes that early
// already ends the program in order, with status 0, instead of killing it. `main` reports a failure here when
// it tries again. AddressSanitizer starts from the same array and must come before any call it watches
// (sigaction): a sanitizer build installs the handlers in `main` only.
#if !defined(__SANITIZE_ADDRESS__)
void install_stop_handling_first(int, char**, char**) {
    (void)install_stop_signal_handlers();
}
[[gnu::section(".preinit_array"),
  gnu::used]] void (*install_stop_handling_entry)(int, char**, char**) = &install_stop_handling_first;
#endif

}  // namespace

int main(int argc, char** argv) {
    // First of all: from here on a stop signal ends the event loop instead of the process, whichever thread
    // it reaches.
    if (auto installed = install_stop_signal_handlers(); !installed) fail_run(installed.error().message());
    hw::name_this_thread_or_report("main");
    auto options = parse_options(std::vector<std::string>(argv + 1, argv + argc));
    if (!options) {
        usage();
        return 2;
    }
    // A wrong service address is reported now, not at the page's first cloud call.
    if (auto address = service_address_setting(); !address) fail_run(address.error().message());
    // A stop that came during the start ends the run before the next step starts work: nothing runs yet
    // that would need ending. Asked again after each step that takes a while.
    if (stop_signal_pending()) return stopped_status(*options);
    // The rig is chosen here, once; everything that reaches the hardware is handed this one. The audio layer
    // takes its host from the default this installs.
    const hw::Rig rig = hw::rig_from_environment();
    const hw::ScopedAudioHost audio_host(rig.audio_host);
    // The one-command mode creates only the shared state its command reads.
    AppDefinition definition = options->mode == Options::Mode::Invoke
                                   ? application_definition(rig, state_needed_by(options->command))
                                   : application_definition(rig);
    keep_measured_fft_plans();
    AppConfig config = build_context();
    if (stop_signal_pending()) return stopped_status(*options);
    switch (options->mode) {
        case Options::Mode::Serve:
            return serve(config, definition, options->port);
        case Options::Mode::Invoke:
            return invoke_once(config, definition, *options);
        case Options::Mode::Window:
            break;
    }
#if KELMO_WITH_WINDOW
    const int status = [&] {
        if (auto ran = run_window_module(config, definition); !ran) return run_failed(ran.error().message());
        return 0;
    }();
    // The application has ended in order by now: its threads are joined and the store's changes are on
    // disk. What an ordinary exit would still run is the window's libraries' own teardown (GTK, WebKitGTK,
    // the GL driver and 130 more), which frees memory the system takes back anyway and keeps a busy
    // machine's stop waiting for hundreds of milliseconds.
    std::fflush(nullptr);
    std::_Exit(status);
#else
    fail_run("this build has no window (GTK 3 and WebKitGTK 4.1 were not found); use --serve");
#endif
}
