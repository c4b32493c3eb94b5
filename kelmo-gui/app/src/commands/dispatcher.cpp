#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include "commands/command_answer.hpp"
#include "commands/command_args.hpp"
#include "commands/protected_store_commands.hpp"
#include "commands/store_commands.hpp"
#include "kelmo/gui/api_proxy.hpp"
#include "kelmo/gui/api_upload.hpp"
#include "kelmo/gui/async_runtime.hpp"
#include "kelmo/gui/bluetooth_settings.hpp"
#include "kelmo/gui/commands.hpp"
#include "kelmo/gui/engine_status.hpp"
#include "kelmo/gui/file_reading.hpp"
#include "kelmo/gui/folder_picker.hpp"
#include "kelmo/gui/golden_cases.hpp"
#include "kelmo/gui/measurement_commands.hpp"
#include "kelmo/gui/motion_commands.hpp"
#include "kelmo/gui/service_address.hpp"
#include "kelmo/hw/hardware_monitor.hpp"

namespace kelmo::gui {

namespace {

using Handler = CommandHandler;

// The completion of a blocking task: its answer, or its join failure, goes to the reply.
auto answer_with(CommandReply reply) {
    return [reply = std::move(reply)](std::expected<CommandOutcome, std::string> outcome) {
        reply(outcome ? std::move(*outcome) : std::unexpected(std::move(outcome).error()));
    };
}

// The cloud commands' answer is written already, in the storage of the body it carries: handed on as it is.
using gui::answer;
CommandOutcome answer(Result<ApiProxyAnswer> result) {
    if (!result) return std::unexpected(result.error().message());
    return std::move(result->json);
}

// An asynchronous command with one record argument `request`: the argument is read in a task of the async
// runtime, and `work` (given the record, answering a Result) runs on the blocking pool; a task that ends by
// an exception answers "<what> task join failed: ...".
template <class Request, class Work>
void spawn_request_command(const CommandCall& call, CommandReply& reply, std::string what, Work work) {
    spawn_command(call.name, reply, [call, what = std::move(what), work](CommandReply& reply) mutable {
        auto request = json_argument<Request>(call, "request");
        if (!request) return reply(std::unexpected(std::move(request).error()));
        command_runtime().spawn_blocking(
            std::move(what), [request = std::move(*request), work]() { return answer(work(request)); },
            answer_with(std::move(reply)));
    });
}

// A command that works on files the user named: its arguments are read at once, its work (answering a
// Result) runs on the blocking pool, so that a slow disk or a hung network mount never holds the event loop
// and with it every other command.
template <class Work>
void run_file_command(const CommandCall& call, CommandReply& reply, Work work) {
    command_runtime().spawn_blocking(
        call.name, [work = std::move(work)]() { return answer(work()); }, answer_with(std::move(reply)));
}

// Profiles, golden cases, files and hardware --------------------------------------------------------------

void engine_status_cmd(App&, const CommandCall&, CommandReply& reply) {
    reply(answer(engine_status()));
}

void list_profiles_cmd(App&, const CommandCall&, CommandReply& reply) {
    reply(answer(list_profiles()));
}

void choose_output_folder_cmd(App&, const CommandCall& call, CommandReply& reply) {
    auto current = KELMO_ARG(optional_path_argument(call, "currentPath"));
    hw::SystemCommandRunner runner(real_clock());
    reply(answer(choose_output_folder(current, runner)));
}

void open_bluetooth_settings_cmd(App&, const CommandCall&, CommandReply& reply) {
    reply(answer(open_bluetooth_settings()));
}

// Where the shell sends an answer while it is made, the file is checked first and then escaped again as it
// goes out: sending it no longer waits for the whole answer. Otherwise the answer is made in the buffer the
// file is read into, and moved on from there.
CommandOutcome read_text_file_answer(const std::string& path, const std::shared_ptr<AnswerStream>& stream) {
    if (stream) {
        auto checked = TextFileLiteral::open(path, pool_check_helpers());
        if (!checked) return std::unexpected(checked.error().message());
        if (*checked) {
            auto literal = std::make_shared<const TextFileLiteral>(std::move(**checked));
            stream->answer = StreamedAnswer{literal->size(),
                                            [literal](const auto& sink) { return literal->write_to(sink); }};
            return std::string();
        }
    }
    auto literal = read_text_file_literal(path);
    if (!literal) return std::unexpected(literal.error().message());
    return std::move(*literal);
}

void read_text_file_cmd(App&, const CommandCall& call, CommandReply& reply) {
    auto path = KELMO_ARG(path_argument(call, "path"));
    command_runtime().spawn_blocking(
        call.name, [path, stream = call.stream]() { return read_text_file_answer(path, stream); },
        answer_with(std::move(reply)));
}

void list_golden_cases_cmd(App&, const CommandCall& call, CommandReply& reply) {
    auto root = KELMO_ARG(path_argument(call, "projectRoot"));
    run_file_command(call, reply, [root] { return list_golden_cases(root); });
}

void validate_case_cmd(App&, const CommandCall& call, CommandReply& reply) {
    auto path = KELMO_ARG(path_argument(call, "casePath"));
    run_file_command(call, reply, [path] { return validate_case_command(path); });
}

void validate_all_cmd(App&, const CommandCall& call, CommandReply& reply) {
    auto root = KELMO_ARG(path_argument(call, "projectRoot"));
    run_file_command(call, reply, [root] { return validate_all_command(root); });
}

void export_json_cmd(App&, const CommandCall& call, CommandReply& reply) {
    auto case_path = KELMO_ARG(path_argument(call, "casePath"));
    auto out_path = KELMO_ARG(path_argument(call, "outPath"));
    run_file_command(call, reply, [case_path, out_path] { return export_json_command(case_path, out_path); });
}

// Hardware monitor ----------------------------------------------------------------------------------------

void hardware_snapshot_cmd(App& app, const CommandCall& call, CommandReply& reply) {
    auto* monitor = KELMO_ARG(state_argument<hw::HardwareMonitor>(app, call, "monitor"));
    reply(answer(monitor->snapshot_state()));
}

void set_hardware_context_cmd(App& app, const CommandCall& call, CommandReply& reply) {
    auto* monitor = KELMO_ARG(state_argument<hw::HardwareMonitor>(app, call, "monitor"));
    auto request = KELMO_ARG(json_argument<hw::HardwareContextRequest>(call, "request"));
    reply(answer(monitor->set_context(std::move(request))));
}

void request_hardware_refresh_cmd(App& app, const CommandCall& call, CommandReply& reply) {
    auto* monitor = KELMO_ARG(state_argument<hw::HardwareMonitor>(app, call, "monitor"));
    auto request = KELMO_ARG(json_argument<hw::HardwareRefreshRequest>(call, "request"));
    reply(answer(monitor->request_refresh(request.kind, request.reason)));
}

// Cloud API -----------------------------------------------------------------------------------------------

void api_proxy_request_cmd(App&, const CommandCall& call, CommandReply& reply) {
    spawn_request_command<ApiProxyRequest>(call, reply, "api proxy",
                                           [](const ApiProxyRequest& r) { return api_proxy_request(r); });
}

// The address the page sends its cloud calls to when this run names one (KELMO_SERVICE_URL), else null.
void service_address_cmd(App&, const CommandCall&, CommandReply& reply) {
    auto setting = service_address_setting();
    if (!setting) return reply(std::unexpected(setting.error().message()));
    reply(answer(*setting ? std::optional<std::string>((*setting)->url) : std::nullopt));
}

void api_upload_file_cmd(App&, const CommandCall& call, CommandReply& reply) {
    spawn_request_command<ApiUploadFileRequest>(
        call, reply, "api upload", [](const ApiUploadFileRequest& r) { return api_upload_file(r); });
}

// Motion --------------------------------------------------------------------------------------------------

void motion_status_cmd(App& app, const CommandCall& call, CommandReply& reply) {
    auto* manager = KELMO_ARG(state_argument<hw::MotionControllerManager>(app, call, "motionManager"));
    reply(answer(motion_status(*manager)));
}

void warm_motion_controller_cmd(App& app, const CommandCall& call, CommandReply& reply) {
    auto* manager = KELMO_ARG(state_argument<hw::MotionControllerManager>(app, call, "motionManager"));
    auto request = KELMO_ARG(json_argument<MotionWarmRequest>(call, "request"));
    reply(answer(warm_motion_controller(app, *manager, request, command_runtime())));
}

void reset_motion_controller_cmd(App& app, const CommandCall& call, CommandReply& reply) {
    auto* manager = KELMO_ARG(state_argument<hw::MotionControllerManager>(app, call, "motionManager"));
    auto request = KELMO_ARG(json_argument<MotionWarmRequest>(call, "request"));
    reply(answer(reset_motion_controller(app, *manager, request)));
}

// Measurement ---------------------------------------------------------------------------------------------

void test_speaker_cmd(App&, const CommandCall& call, CommandReply& reply) {
    spawn_request_command<AudioTestRequest>(call, reply, "speaker test", run_speaker_test_blocking);
}

void test_microphones_cmd(App&, const CommandCall& call, CommandReply& reply) {
    spawn_request_command<AudioTestRequest>(call, reply, "microphone test", run_microphone_test_blocking);
}

// The arguments are read in a task of the async runtime; the run slot is claimed there, before the batch is
// handed to the blocking pool, and released by the batch's own end (run_measurement_blocking).
void start_measurement_cmd(App& app, const CommandCall& call, CommandReply& reply) {
    spawn_command(call.name, reply, [&app, call](CommandReply& reply) {
        auto* manager = KELMO_ARG(state_argument<hw::MotionControllerManager>(app, call, "motionManager"));
        auto* run_state = KELMO_ARG(state_argument<MeasurementRunState>(app, call, "runState"));
        auto request = KELMO_ARG(json_argument<hw::MeasurementRunRequest>(call, "request"));
        RunToken token = new_run_token();
        if (auto begun = run_state->begin(token); !begun)
            return reply(std::unexpected(begun.error().message()));
        // Shared only so that the task can be copied; the batch takes the slot out when it starts, and a task
        // that never starts releases it with the last copy.
        auto slot = std::make_shared<RunSlot>(*run_state, std::move(token));
        command_runtime().spawn_blocking(
            "measurement",
            [&app, manager, slot, config = std::move(request)]() mutable {
                return answer(run_measurement_blocking(app, *manager, std::move(*slot), std::move(config)));
            },
            answer_with(std::move(reply)));
    });
}

void cancel_measurement_cmd(App& app, const CommandCall& call, CommandReply& reply) {
    auto* run_state = KELMO_ARG(state_argument<MeasurementRunState>(app, call, "runState"));
    reply(answer(run_state->cancel()));
}

struct Entry {
    std::string_view name;
    Handler handler;
};

constexpr std::array kCommands = {
    Entry{"engine_status", engine_status_cmd},
    Entry{"list_profiles", list_profiles_cmd},
    Entry{"hardware_snapshot", hardware_snapshot_cmd},
    Entry{"set_hardware_context", set_hardware_context_cmd},
    Entry{"request_hardware_refresh", request_hardware_refresh_cmd},
    Entry{"choose_output_folder", choose_output_folder_cmd},
    Entry{"open_bluetooth_settings", open_bluetooth_settings_cmd},
    Entry{"motion_status", motion_status_cmd},
    Entry{"warm_motion_controller", warm_motion_controller_cmd},
    Entry{"reset_motion_controller", reset_motion_controller_cmd},
    Entry{"read_text_file", read_text_file_cmd},
    Entry{"api_proxy_request", api_proxy_request_cmd},
    Entry{"api_upload_file", api_upload_file_cmd},
    Entry{"service_address", service_address_cmd},
    Entry{"test_speaker_command", test_speaker_cmd},
    Entry{"test_microphones_command", test_microphones_cmd},
    Entry{"start_measurement_command", start_measurement_cmd},
    Entry{"cancel_measurement_command", cancel_measurement_cmd},
    Entry{"list_local_measurements", quiet_command<&LocalStore::list_local_measurements>},
    Entry{"import_local_measurement_path", pool_command<&LocalStore::import_local_measurement_path>},
    Entry{"rename_local_measurement", pool_command<&LocalStore::rename_local_measurement>},
    Entry{"assign_local_measurements", pool_command<&LocalStore::assign_local_measurements>},
    Entry{"delete_local_measurements", pool_command<&LocalStore::delete_local_measurements>},
    Entry{"mark_local_measurement_uploading", pool_command<&LocalStore::mark_local_measurement_uploading>},
    Entry{"mark_local_measurement_uploaded", pool_command<&LocalStore::mark_local_measurement_uploaded>},
    Entry{"mark_local_measurement_upload_failed",
          pool_command<&LocalStore::mark_local_measurement_upload_failed>},
    Entry{"sync_project_snapshots", quiet_command<&LocalStore::sync_project_snapshots>},
    Entry{"list_project_snapshots", quiet_command<&LocalStore::list_project_snapshots>},
    Entry{"desktop_sync_status", desktop_sync_status_cmd},
    Entry{"request_desktop_sync", request_desktop_sync_cmd},
    Entry{"dismiss_local_store_notices", dismiss_local_store_notices_cmd},
    Entry{"list_golden_cases", list_golden_cases_cmd},
    Entry{"validate_case_command", validate_case_cmd},
    Entry{"validate_all_command", validate_all_cmd},
    Entry{"export_json_command", export_json_cmd},
    Entry{"protected_store_get", protected_store_get_cmd},
    Entry{"protected_store_set", protected_store_set_cmd},
    Entry{"protected_store_remove", protected_store_remove_cmd},
};

constexpr auto kNames = [] {
    std::array<std::string_view, kCommands.size()> names{};
    for (std::size_t i = 0; i < kCommands.size(); ++i) names[i] = kCommands[i].name;
    return names;
}();

}  // namespace

std::optional<CommandOutcome> answer_in_place(App&, const CommandCall& call) {
    if (call.name != "read_text_file" || !call.stream) return std::nullopt;
    std::optional<CommandOutcome> outcome;
    CommandReply reply = [&](CommandOutcome answer) { outcome = std::move(answer); };
    answer_failures(call.name, reply, [&](CommandReply& guarded) {
        auto path = path_argument(call, "path");
        guarded(path ? read_text_file_answer(*path, call.stream) : std::unexpected(std::move(path).error()));
    });
    return outcome;
}

std::span<const std::string_view> command_names() {
    return kNames;
}

bool dispatch_command(App& app, const CommandCall& call, CommandReply reply) {
    auto it =
        std::find_if(kCommands.begin(), kCommands.end(), [&](const Entry& e) { return e.name == call.name; });
    if (it == kCommands.end()) return false;
    // No exception may leave a command: it would end the event loop's thread, and with it the process,
    // without an answer. Whatever escapes a handler becomes its one answer.
    CommandReply once = first_answer_only(std::move(reply));
    answer_failures(call.name, once, [&](CommandReply& guarded) { it->handler(app, call, guarded); });
    return true;
}

}  // namespace kelmo::gui
