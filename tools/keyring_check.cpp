// Drives the protected store's commands against the desktop's Secret Service (run it inside a D-Bus session
// with an unlocked keyring; tools/test.d/44-keyring does that). One phase per process, so persistence is
// seen across processes:
//
//   kelmo-keyring-check write     stores KELMO_KEYRING_VALUE (persistent part) and KELMO_KEYRING_UNTIL_EXIT
//                                 (until-exit part); both read back in this process
//   kelmo-keyring-check read      the persistent value is there, the until-exit one is not
//   kelmo-keyring-check remove    removes the persistent value; it reads back as absent
//   kelmo-keyring-check absent    the persistent value is absent
//   kelmo-keyring-check no-collection   (a keyring without a default collection) the store says so and keeps
//                                 both parts until exit, without waiting for a prompt or failing a write
//
// Prints one line per check (never a secret) and exits 0 when all pass.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "kelmo/core/json.hpp"
#include "kelmo/gui/async_runtime.hpp"
#include "kelmo/gui/commands.hpp"
#include "kelmo/gui/headless_shell.hpp"
#include "kelmo/gui/protected_store.hpp"

using namespace kelmo;
using namespace kelmo::gui;

namespace {

int failures = 0;

void check(bool ok, std::string_view what, std::string_view detail = "") {
    std::printf("%s %.*s%s%.*s\n", ok ? "ok  " : "FAIL", int(what.size()), what.data(),
                detail.empty() ? "" : ": ", int(detail.size()), detail.data());
    if (!ok) ++failures;
}

// The command's answer: the JSON result text, or the error text prefixed with "error: ". The store answers
// from the blocking pool.
std::string call(App& app, const char* name, const std::string& args) {
    auto answer = std::make_shared<std::promise<CommandOutcome>>();
    auto got = answer->get_future();
    CommandReply reply = [answer](CommandOutcome outcome) { answer->set_value(std::move(outcome)); };
    if (!dispatch_command(app, CommandCall{name, args}, std::move(reply))) return "error: no answer";
    auto outcome = got.get();
    return outcome ? *outcome : "error: " + outcome.error();
}

std::string request(std::string_view part, std::string_view key, const std::string* value = nullptr) {
    std::string text = "{\"request\":{\"part\":" + json::quote(part) + ",\"key\":" + json::quote(key);
    if (value) text += ",\"value\":" + json::quote(*value);
    return text + "}}";
}

constexpr std::string_view kKey = "kelmo_desktop_refresh_token";

}  // namespace

int main(int argc, char** argv) {
    const std::string phase = argc == 2 ? argv[1] : "";
    const char* value_env = std::getenv("KELMO_KEYRING_VALUE");
    const char* until_exit_env = std::getenv("KELMO_KEYRING_UNTIL_EXIT");
    if ((phase != "write" && phase != "read" && phase != "remove" && phase != "absent" &&
         phase != "no-collection") ||
        !value_env || !until_exit_env) {
        std::fprintf(stderr,
                     "usage: KELMO_KEYRING_VALUE=... KELMO_KEYRING_UNTIL_EXIT=... "
                     "kelmo-keyring-check write|read|remove|absent|no-collection\n");
        return 2;
    }
    const std::string value = value_env;
    const std::string until_exit = until_exit_env;
    const std::string quoted = json::quote(value);

    std::ostringstream notice;
    auto store = open_protected_store(notice);
    HeadlessShell shell;
    AppDefinition definition;
    App app(shell, definition, std::filesystem::path("/nonexistent"));
    app.manage(store);

    if (phase == "no-collection") {
        check(notice.str().find("the keyring has no default collection") != std::string::npos &&
                  notice.str().find("kept in memory only until exit") != std::string::npos,
              "a keyring without a default collection is not used", notice.str());
        check(call(app, "protected_store_set", request("local", kKey, &value)) == "null",
              "set (persistent) is kept until exit");
        check(call(app, "protected_store_get", request("local", kKey)) == quoted, "get (persistent)");
        command_runtime().shutdown();
        return failures == 0 ? 0 : 1;
    }
    check(notice.str().empty(), "the Secret Service backs the persistent part", notice.str());

    if (phase == "write") {
        check(call(app, "protected_store_set", request("local", kKey, &value)) == "null", "set (persistent)");
        check(call(app, "protected_store_get", request("local", kKey)) == quoted, "get (persistent)");
        check(call(app, "protected_store_set", request("session", kKey, &until_exit)) == "null",
              "set (until exit)");
        check(call(app, "protected_store_get", request("session", kKey)) == json::quote(until_exit),
              "get (until exit) in the same process");
    } else if (phase == "read") {
        check(call(app, "protected_store_get", request("local", kKey)) == quoted,
              "the persistent value is read by another process");
        check(call(app, "protected_store_get", request("session", kKey)) == "null",
              "the until-exit value is gone in another process");
    } else if (phase == "remove") {
        check(call(app, "protected_store_remove", request("local", kKey)) == "null", "remove (persistent)");
        check(call(app, "protected_store_get", request("local", kKey)) == "null",
              "removed value reads as absent");
    } else {
        check(call(app, "protected_store_get", request("local", kKey)) == "null",
              "the removed value stays absent in another process");
    }
    command_runtime().shutdown();
    return failures == 0 ? 0 : 1;
}
