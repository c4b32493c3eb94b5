#pragma once
// The local store's twelve commands. Each runs to completion on the calling (main) thread: the store's
// argument record under "request", the store handed over as shared state, the store's change events sent
// through the shell's event emitter after the store has released its lock.

#include "commands/command_answer.hpp"

namespace kelmo::gui {

void list_local_measurements_cmd(App& app, const CommandCall& call, CommandReply& reply);
void import_local_measurement_path_cmd(App& app, const CommandCall& call, CommandReply& reply);
void rename_local_measurement_cmd(App& app, const CommandCall& call, CommandReply& reply);
void assign_local_measurements_cmd(App& app, const CommandCall& call, CommandReply& reply);
void delete_local_measurements_cmd(App& app, const CommandCall& call, CommandReply& reply);
void mark_local_measurement_uploading_cmd(App& app, const CommandCall& call, CommandReply& reply);
void mark_local_measurement_uploaded_cmd(App& app, const CommandCall& call, CommandReply& reply);
void mark_local_measurement_upload_failed_cmd(App& app, const CommandCall& call, CommandReply& reply);
void sync_project_snapshots_cmd(App& app, const CommandCall& call, CommandReply& reply);
void list_project_snapshots_cmd(App& app, const CommandCall& call, CommandReply& reply);
// Neither needs the store: the status is built from the process clock.
void desktop_sync_status_cmd(App& app, const CommandCall& call, CommandReply& reply);
void request_desktop_sync_cmd(App& app, const CommandCall& call, CommandReply& reply);

}  // namespace kelmo::gui
