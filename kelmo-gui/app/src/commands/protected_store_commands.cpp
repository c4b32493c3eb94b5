#include "commands/protected_store_commands.hpp"

#include <iostream>

#include <fmt/format.h>

#include "kelmo/core/debug_text.hpp"
#include "kelmo/core/json.hpp"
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

void answer_null(CommandReply& reply, const Status& done) {
    if (!done)
        reply(std::unexpected(done.error().message()));
    else
        reply(std::string("null"));
}

}  // namespace

void protected_store_get_cmd(App& app, const CommandCall& call, CommandReply& reply) {
    auto request = read_request(call.args_json, false);
    if (!request) return reply(std::unexpected(request.error().message()));
    auto value = shared_store(app).get(request->part, request->key);
    if (!value) return reply(std::unexpected(value.error().message()));
    reply(*value ? json::quote(**value) : std::string("null"));
}

void protected_store_set_cmd(App& app, const CommandCall& call, CommandReply& reply) {
    auto request = read_request(call.args_json, true);
    if (!request) return reply(std::unexpected(request.error().message()));
    answer_null(reply, shared_store(app).set(request->part, request->key, *request->value));
}

void protected_store_remove_cmd(App& app, const CommandCall& call, CommandReply& reply) {
    auto request = read_request(call.args_json, false);
    if (!request) return reply(std::unexpected(request.error().message()));
    answer_null(reply, shared_store(app).remove(request->part, request->key));
}

}  // namespace kelmo::gui
