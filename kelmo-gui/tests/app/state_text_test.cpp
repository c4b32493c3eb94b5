#include "store/state_text.hpp"

#include <gtest/gtest.h>

#include "kelmo/gui/state_file.hpp"

namespace kelmo::gui {
namespace {

LocalMeasurementRecord measurement(std::string id, std::string path) {
    LocalMeasurementRecord record;
    record.clientMeasurementId = std::move(id);
    record.jsonPath = std::move(path);
    record.displayName = "line one\nline \"two\"";
    record.ownerUsername = "alice";
    record.hardwareJson = json::parse(R"({"arrayId":"KELMO_4X4","gains":[1.5,2]})").value();
    return record;
}

// One cache through a run of changes: after each, its text is the whole state written afresh.
TEST(StateTextCache, WritesExactlyTheStateTextThroughEveryKindOfChange) {
    const std::function<void(LocalState&)> changes[] = {
        [](LocalState&) {},
        [](LocalState& s) { s.localMeasurements.push_back(measurement("a", "/r/a.json")); },
        [](LocalState& s) { s.localMeasurements.push_back(measurement("b", "/r/b.json")); },
        [](LocalState& s) { s.localMeasurements[0].uploadStatus = UploadStatus::Uploaded; },
        [](LocalState& s) {
            s.localMeasurements.insert(s.localMeasurements.begin(), measurement("c", "/r/c"));
        },
        [](LocalState& s) {
            s.projectSnapshots.push_back({"p1", std::nullopt, "Hall", "/p", "alice", {}, false});
        },
        [](LocalState& s) { s.localMeasurements.erase(s.localMeasurements.begin() + 1); },
        [](LocalState& s) { s.projectSnapshots[0].deletedOrInaccessible = true; },
        [](LocalState& s) { s.localMeasurements.clear(); },
    };
    StateTextCache cache;
    LocalState state;
    int step = 0;
    for (const auto& change : changes) {
        change(state);
        EXPECT_EQ(cache.text(state), local_state_text(state).value()) << "after change " << step++;
    }
}

}  // namespace
}  // namespace kelmo::gui
