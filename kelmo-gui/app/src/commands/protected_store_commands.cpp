#include "commands/protected_store_commands.hpp"

#include <functional>
#include <iostream>

#include <fmt/format.h>

#include "kelmo/core/debug_text.hpp"
#include "kelmo/core/json.hpp"
#include "kelmo/gui/async_runtime.hpp"
#include "kelmo/gui/protected_store.hpp"

namespace kelmo::gui {

namespace {

Result<StorePart> read_part(const json::Value& request) {
    const json::Value* part = request.find("part");
    const std::string* text = part ? part->as_string() : nullptr;
    if (!text) return fail("protected store request needs a part");
    if (*text == "local") return StorePart::Persistent;
    if (*text == "session") return StorePart::UntilExit;
    return fail("unknown protected store part: " + line_text(*text));
}

struct StoreRequest {
    StorePart part;
    std::string key;
    std::optional<std::string> value;
};

// The interface's own messages name what is missing in the request, so it is read from the parsed call here
// rather than as a typed argument record.
Result<StoreRequest> read_request(const std::string& args_json, bool with_value) {
    auto args = TRY_CONTEXT(json::parse(args_json), "invalid args");
    const json::Value* request = args.find("request");
    if (!request || !request->is_object()) return fail("invalid args: missing request");
    StoreRequest out{};
    out.part = TRY(read_part(*request));
    const json::Value* key = request->find("key");
    if (!key || !key->as_string()) return fail("protected store request needs a key");
    out.key = *key->as_string();
    TRY(check_protected_key(out.key));
    if (with_value) {
        const json::Value* value = request->find("value");
        if (!value || !value->as_string()) return fail("protected store request needs a text value");
        out.value = *value->as_string();
    }
    return out;
}

ProtectedStore& shared_store(App& app) {
    if (ProtectedStore* store = app.try_state<ProtectedStore>()) return *store;
    app.manage(open_protected_store(std::cerr));
    return *app.try_state<ProtectedStore>();
}

// The store's calls, worked off the thread that took them (the window's event loop) and one at a time in the
// order they came. A keyring that answers slowly, or asks the user to unlock it, then holds neither the
// window nor any other command, and the page's writes still land in the order it sent them. A call that
// throws answers its error, and the calls after it go on.
// (A type of its own: the App keeps one state of each type.)
struct StoreQueue {
    OrderedTasks tasks{command_runtime()};
};

void post_to_store(App& app, std::function<CommandOutcome(ProtectedStore&)> work, CommandReply reply) {
    StoreQueue* queue = app.try_state<StoreQueue>();
    if (!queue) {
        app.manage(std::make_shared<StoreQueue>());
        queue = app.try_state<StoreQueue>();
    }
    // The runtime is shut down, and its tasks joined, before the App and its state go.
    queue->tasks.spawn("protected store", [&app, work = std::move(work), reply = std::move(reply)] {
        CommandOutcome outcome;
        try {
            outcome = work(shared_store(app));
        } catch (...) {
            outcome =
                std::unexpected(AsyncRuntime::join_failure_text("protected store", std::current_exception()));
        }
        reply(std::move(outcome));
    });
}

CommandOutcome null_or_error(const Status& done) {
    if (!done) return std::unexpected(done.error().message());
    return std::string("null");
}

}  // namespace

void protected_store_get_cmd(App& app, const CommandCall& call, CommandReply& reply) {
    auto request = read_request(call.args_json, false);
    if (!request) return reply(std::unexpected(request.error().message()));
    post_to_store(
        app,
        [request = std::move(*request)](ProtectedStore& store) -> CommandOutcome {
            auto value = store.get(request.part, request.key);
            if (!value) return std::unexpected(value.error().message());
            return *value ? json::quote(**value) : std::string("null");
        },
        std::move(reply));
}

void protected_store_set_cmd(App& app, const CommandCall& call, CommandReply& reply) {
    auto request = read_request(call.args_json, true);
    if (!request) return reply(std::unexpected(request.error().message()));
    post_to_store(
        app,
        [request = std::move(*request)](ProtectedStore& store) {
            return null_or_error(store.set(request.part, request.key, *request.value));
        },
        std::move(reply));
}

void protected_store_remove_cmd(App& app, const CommandCall& call, CommandReply& reply) {
    auto request = read_request(call.args_json, false);
    if (!request) return reply(std::unexpected(request.error().message()));
    post_to_store(
        app,
        [request = std::move(*request)](ProtectedStore& store) {
            return null_or_error(store.remove(request.part, request.key));
        },
        std::move(reply));
}

}  // namespace kelmo::gui
