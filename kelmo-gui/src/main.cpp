// kelmo-desktop: the desktop application.
//
//   kelmo-desktop                                     the window (GTK + WebKitGTK)
//   kelmo-desktop --serve [port]                      the same interface for a browser on 127.0.0.1
//   kelmo-desktop --invoke <command> [<json>] [--events]   one command without a window

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kelmo/core/json.hpp"
#include "kelmo/gui/app_config.hpp"
#include "kelmo/gui/app_wiring.hpp"
#include "kelmo/gui/async_runtime.hpp"
#include "kelmo/gui/headless_shell.hpp"
#include "kelmo/gui/serve.hpp"
#if KELMO_WITH_GTK
#include "kelmo/gui/gtk_shell.hpp"
#endif

namespace {

using namespace kelmo::gui;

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
            pthread_setname_np(pthread_self(), "kelmo-app-ctx");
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

[[noreturn]] void fail_run(const std::string& why) {
    std::fprintf(stderr, "failed to run %s: %s\n", std::string(kProductName).c_str(), why.c_str());
    std::exit(kFailureStatus);
}

// SIGINT and SIGTERM end the headless loop; blocked in every thread and taken by one watcher.
void watch_signals(HeadlessShell& shell) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    std::thread([set, &shell] {
        int sig = 0;
        sigwait(&set, &sig);
        shell.quit();
    }).detach();
}

void block_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void run_setup(App& app) {
    if (auto status = app.definition().setup(app); !status) {
        std::fprintf(stderr, "setup failed: %s\n", status.error().message().c_str());
        std::exit(kFailureStatus);
    }
}

int serve(const AppConfig& config, const AppDefinition& definition, int port) {
    HeadlessShell shell;
    App app(shell, definition, app_data_dir_for(config.identifier));
    watch_signals(shell);
    run_setup(app);
    auto token = random_token();
    if (!token) fail_run(token.error().message());
    BridgeServer server(app, shell, config.assets, *token);
    if (auto started = server.start(port); !started) fail_run(started.error().message());
    std::cout << "serving " << server.address() << std::endl;
    shell.run();
    server.stop();
    return 0;
}

int invoke_once(const AppConfig& config, const AppDefinition& definition, const Options& options) {
    HeadlessShell shell;
    App app(shell, definition, app_data_dir_for(config.identifier));
    watch_signals(shell);
    run_setup(app);
    if (options.events) {
        shell.subscribe([](const std::string& event, const std::string& payload) {
            std::cerr << "{\"event\":" << kelmo::json::quote(event) << ",\"payload\":" << payload << "}"
                      << std::endl;
        });
    }
    int status = 1;
    CommandCall call{options.command, options.args_json};
    std::thread waiter;
    bool answered = false;
    shell.post([&] {
        route_invoke(app, call, [&](CommandOutcome outcome) {
            // The answer is printed once the work the command started (a warm-up, say) has ended too, so
            // that its events come first.
            waiter = std::thread([&, outcome = std::move(outcome)]() mutable {
                command_runtime().wait_idle();
                shell.post([&, outcome = std::move(outcome)] {
                    answered = true;
                    if (outcome) {
                        std::cout << *outcome << std::endl;
                        status = 0;
                    } else {
                        std::cerr << outcome.error() << std::endl;
                    }
                    shell.quit();
                });
            });
        });
    });
    shell.run();
    if (!answered) {
        // Stopped by a signal while work was still running: leave without waiting for it.
        std::fflush(nullptr);
        std::_Exit(1);
    }
    if (waiter.joinable()) waiter.join();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    pthread_setname_np(pthread_self(), "main");
    auto options = parse_options(std::vector<std::string>(argv + 1, argv + argc));
    if (!options) {
        usage();
        return 2;
    }
    if (options->mode != Options::Mode::Window) block_signals();
    AppDefinition definition = application_definition();
    AppConfig config = build_context();
    switch (options->mode) {
        case Options::Mode::Serve:
            return serve(config, definition, options->port);
        case Options::Mode::Invoke:
            return invoke_once(config, definition, *options);
        case Options::Mode::Window:
            break;
    }
#if KELMO_WITH_GTK
    if (auto status = run_window(config, definition); !status) fail_run(status.error().message());
    // The hardware monitor's threads are detached and still running; every store change is already on disk,
    // so leave without running static destructors under them.
    std::fflush(nullptr);
    std::_Exit(0);
#else
    fail_run("this build has no window (GTK 3 and WebKitGTK 4.1 were not found); use --serve");
#endif
}
