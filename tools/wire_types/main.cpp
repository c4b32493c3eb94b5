// Prints the TypeScript declarations of the records that cross the bridge between the interface and the
// native side: command arguments, command answers and event payloads.
//
//   kelmo-wire-types            the module on standard output
//   kelmo-wire-types OUT.ts     the module written to OUT.ts
//
// The build writes it to kelmo-gui/web/src/native/records.generated.ts (target web-wire-types); a test
// compares the checked-in file with a fresh run.

#include <cstdio>
#include <fstream>
#include <string>

#include "kelmo/gui/api_proxy.hpp"
#include "kelmo/gui/api_upload.hpp"
#include "kelmo/gui/bluetooth_settings.hpp"
#include "kelmo/gui/engine_status.hpp"
#include "kelmo/gui/file_reading.hpp"
#include "kelmo/gui/folder_picker.hpp"
#include "kelmo/gui/golden_cases.hpp"
#include "kelmo/gui/local_store_records.hpp"
#include "kelmo/gui/measurement_commands.hpp"
#include "kelmo/gui/motion_commands.hpp"
#include "kelmo/hw/hardware_monitor.hpp"
#include "kelmo/hw/measurement.hpp"
#include "kelmo/hw/motion_manager.hpp"
#include "kelmo/hw/types.hpp"
#include "typescript.hpp"

namespace kelmo::wire {

// Stored instants travel as RFC 3339 text.
template <>
struct TypeScriptName<gui::RecordTime> {
    static constexpr std::string_view name = "string";
};

// A kept metadata block is any JSON object the result file held, shared read-only between copies.
template <>
struct TypeScriptName<gui::KeptJson> {
    static constexpr std::string_view name = "JsonValue";
};

}  // namespace kelmo::wire

namespace {

using namespace kelmo;

// The records the interface sends or receives; whatever they contain is declared with them.
wire::Declarations wire_records() {
    wire::Declarations d;
    // Profiles, golden cases and the engine.
    d.add<gui::EngineStatus>();
    d.add<gui::ProfileSummary>();
    d.add<gui::GoldenCaseSummary>();
    d.add<gui::ValidationReportDto>();
    // Hardware monitor: commands and the "hardware-status" / "hardware-snapshot" events.
    d.add<hw::HardwareSnapshotState>();
    d.add<hw::HardwareStatusState>();
    d.add<hw::HardwareContextRequest>();
    d.add<hw::HardwareRefreshRequest>();
    // Cloud proxy and uploads.
    d.add<gui::ApiProxyRequest>();
    d.add<gui::ApiProxyResponse>();
    d.add<gui::ApiUploadFileRequest>();
    // Motion stage.
    d.add<hw::MotionStatusState>();
    d.add<gui::MotionWarmRequest>();
    // Audio tests and measurement runs.
    d.add<gui::AudioTestRequest>();
    d.add<gui::AudioTestReport>();
    d.add<hw::MeasurementRunRequest>();
    d.add<hw::MeasurementRunReport>();
    d.add<hw::MeasurementProgressEvent>();
    d.add<hw::MeasurementInspectionPreview>();
    // Local measurement store.
    d.add<gui::LocalMeasurementRecord>();
    d.add<gui::ProjectSnapshotRecord>();
    d.add<gui::DesktopSyncStatus>();
    d.add<gui::OwnerScopedRequest>();
    d.add<gui::ImportLocalMeasurementRequest>();
    d.add<gui::RenameLocalMeasurementRequest>();
    d.add<gui::AssignLocalMeasurementsRequest>();
    d.add<gui::DeleteLocalMeasurementsRequest>();
    d.add<gui::UploadResultRequest>();
    d.add<gui::SyncProjectSnapshotsRequest>();
    return d;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2) {
        std::fprintf(stderr, "usage: kelmo-wire-types [OUT.ts]\n");
        return 2;
    }
    auto text = wire_records().module_text();
    if (!text) {
        std::fprintf(stderr, "kelmo-wire-types: %s\n", text.error().message().c_str());
        return 1;
    }
    if (argc == 1) {
        std::fputs(text->c_str(), stdout);
        return 0;
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << *text;
    out.close();
    if (!out) {
        std::fprintf(stderr, "kelmo-wire-types: writing %s failed\n", argv[1]);
        return 1;
    }
    return 0;
}
