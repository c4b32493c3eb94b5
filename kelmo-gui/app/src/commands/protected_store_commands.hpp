#pragma once
// The protected store's three commands: "protected_store_get", "protected_store_set" and
// "protected_store_remove", each with the argument `request` = {`part` ("local" | "session"), `key`, and for
// set `value`}. The store is the application's shared `ProtectedStore`, opened on first use when setup
// registered none. The request is read on the calling thread (its faults answered there); the store's work
// runs on the blocking pool, one call at a time in the order they came, and answers from there.

#include "kelmo/gui/shell.hpp"

namespace kelmo::gui {

void protected_store_get_cmd(App& app, const CommandCall& call, CommandReply& reply);
void protected_store_set_cmd(App& app, const CommandCall& call, CommandReply& reply);
void protected_store_remove_cmd(App& app, const CommandCall& call, CommandReply& reply);

}  // namespace kelmo::gui
